#pragma once

#include "sim/CSimCommandProduct.h"
#include "sim/CSimTQ19xxOptions.h"

// A TQ19xx product: its application takes the text commands that restore its
// factory settings (which include the line rate 9600) and that send it into
// its boot loader.
class CSimTQ19xxProduct : public CSimCommandProduct {
public:
    explicit CSimTQ19xxProduct(CSimTQ19xxOptions options = {});
    ~CSimTQ19xxProduct() override;

private:
    bool RunApplication() override;
    bool RunBootLoader(bool restarted) override;

    const CSimTQ19xxOptions m_options;
    size_t m_nextReply = 0;  // product thread only
};
