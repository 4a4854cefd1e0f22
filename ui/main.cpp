#include <iostream>

#include "ui/CUpgradeApp.h"

int main(int argc, char** argv)
{
    CUpgradeApp application;
    return application.Run(argc, argv, std::cout, std::cerr);
}
