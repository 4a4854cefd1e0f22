#include "jobs/CJobRequest.h"

std::string CJobRequest::LinkName() const
{
    switch (link) {
    case CJobLink::Serial:
        return "serial";
    case CJobLink::UsbLow:
        return product == CProductFamily::None ? "usb-low" : "usb";
    case CJobLink::UsbHigh:
        return "usb-high";
    }
    return {};
}

CJobRecord CJobRequest::Record(const std::string& interfacePath) const
{
    CJobRecord record;
    record.link = LinkName();
    record.interfacePath = interfacePath;
    record.jobKind = CJobRecord::JobKindName(jobKind);
    record.imagePath = imagePath;
    return record;
}
