#pragma once

#include <span>
#include <string>
#include <vector>

// The status texts every engine reports. Engines report only these, sometimes
// with text appended; the windows and the CLI show them as they are.
//
// Beside the texts, one table gives each a stable code for scripts and logs
// and its English wording; a front end that speaks English translates a line
// by its code and keeps the appended words as they came.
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

    struct Entry {
        const char* code;       // stable, for scripts: "open-port"
        std::string (*text)();  // the text as the engines report it
        const char* english;    // the same line in English, with the same line ending
        bool failure;           // an Err text: a step of the job failed
    };

    // Every status text, in the order above.
    static std::span<const Entry> Table();

    // The entry of a reported line: the text itself, or the text followed by
    // appended words (a version text, an image label). Null for any other line.
    static const Entry* Find(const std::string& line);
    // The code of a reported line, empty when the line is none of the texts.
    static std::string CodeOf(const std::string& line);
    // The line in English: the text's English wording followed by the words
    // the engine appended; a line that is none of the texts stays as it is.
    static std::string English(const std::string& line);

    // The code that explains a job's failure from its lines in order: the
    // first failing step's own text, or "upgrade-failed" when no step named
    // one. Empty for a job that succeeded.
    static std::string FailureCode(const std::vector<std::string>& lines, int result);
};
