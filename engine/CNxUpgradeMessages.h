#pragma once

#include <string>

// The status texts every engine reports. Engines report only these, sometimes
// with text appended; the windows and the CLI show them as they are.
class CNxUpgradeMessages {
public:
    static std::string MsgBurnFirmware() { return "烧录固件: "; }
    static std::string MsgVersionInfo() { return "版本信息: "; }
    static std::string MsgUpgradeOk() { return "升级成功.\r\n"; }
    static std::string MsgUpgradeApp() { return "升级App.\r\n"; }
    static std::string MsgUpgradeLoader() { return "升级Loader.\r\n"; }
    static std::string MsgUpgrading() { return "升级中, 请勿拔掉电源线 ...\r\n"; }
    static std::string MsgSetBaudRate() { return "配置波特率 ...\r\n"; }
    static std::string MsgBurning() { return "烧录中 ...\r\n"; }
    static std::string MsgPleaseWait() { return "请等待 ...\r\n"; }
    static std::string MsgFlashVerifying() { return "FLASH校验中 ...\r\n"; }
    static std::string MsgResend() { return "重新发送数据.\r\n"; }
    static std::string MsgFactoryResetOk() { return "成功恢复出厂设置.\r\n"; }
    static std::string ErrBadAppFile() { return "错误: 错误的App文件 !\r\n"; }
    static std::string ErrBadLoaderFile() { return "错误: 错误的Loader文件 !\r\n"; }
    static std::string ErrOpenAppFile() { return "错误: 无法打开App文件 ! \r\n"; }
    static std::string ErrOpenLoaderFile() { return "错误: 无法打开Loader文件 ! \r\n"; }
    static std::string ErrOpenPort() { return "错误: 无法打开设备端口 !\r\n"; }
    static std::string ErrUpgradeFailed() { return "错误: 升级失败 !\r\n"; }
    static std::string ErrNoDevice() { return "错误: 无法找到设备 !\r\n"; }
    static std::string ErrHandshake() { return "错误: 升级握手失败 !\r\n"; }
    static std::string ErrTransfer() { return "错误: 传输数据错误 !\r\n"; }
    static std::string ErrFlashVerify() { return "错误: FLASH校验失败 !\r\n"; }
    static std::string ErrTimeout() { return "错误: 等待超时 !\r\n"; }
    static std::string ErrFactoryReset() { return "错误：恢复出厂设置失败 !\r\n"; }
    static std::string ErrAppHandshake() { return "错误：App握手失败 !\r\n"; }
};
