#!/usr/bin/env python3
"""Fills the English catalogue of the windows from the table below: run after
lupdate has added source texts, then review the new rows. Leading and
trailing line breaks of a source text are kept in its translation."""
import re
import sys

ENGLISH = {
    "关于Trelliq": "About Trelliq",
    "确定": "OK",
    "Trelliq - 命令升级App": "Trelliq - command upgrade of the App",
    "浏览": "Browse",
    "升级": "Upgrade",
    "产品": "Product",
    "接口": "Interface",
    "USB低速": "USB low speed",
    "USB高速": "USB high speed",
    "串口": "Serial port",
    "不支持！": "Not supported!",
    "历史记录无法保存: ": "The job history cannot be saved: ",
    "模拟台": "Simulated bench",
    "插上低速产品 (USB低速)": "Plug in a low-speed product (USB low speed)",
    "插上高速产品 (USB高速)": "Plug in a high-speed product (USB high speed)",
    "插上USB鼠标": "Plug in a USB mouse",
    "插上虚拟串口产品 (USB低速)": "Plug in a virtual serial port product (USB low speed)",
    "拔下最后插上的设备": "Unplug the device plugged in last",
    "历史记录": "Job history",
    "刷新": "Refresh",
    "导出CSV": "Export CSV",
    "无法读取历史记录: %1": "Cannot read the job history: %1",
    "%1 条记录 (%2)": "%1 records (%2)",
    "无法写入文件 %1": "Cannot write the file %1",
    "CSV文件 (*.csv)": "CSV files (*.csv)",
    "升级正在进行中。现在关闭窗口会中断升级，产品可能无法再使用。\n确定要关闭窗口吗？":
        "An upgrade is running. Closing the window now interrupts it, and the product may no longer work.\n"
        "Close the window?",
    "关闭窗口": "Close the window",
    "继续升级": "Continue the upgrade",
    "开始时间 (UTC)": "Start (UTC)",
    "结果": "Result",
    "错误": "Error",
    "工位": "Station",
    "USB端口": "USB port",
    "版本信息": "Version",
    "固件": "Firmware",
    "用时 (ms)": "Duration (ms)",
    "Trelliq - 一拖四": "Trelliq - four stations",
    "USB未连接": "USB not connected",
    "文件路径：": "File path:",
    "自动烧录：": "Auto burn:",
    "接口：": "Interface:",
    "USB已连接": "USB connected",
    "Trelliq V3.0.3(内部使用)": "Trelliq V3.0.3 (internal use)",
    "BIOS(暂不支持)": "BIOS (not yet supported)",
    "强制": "Force",
    "获取版本信息": "Get version",
    "一拖四自动升级": "Four-station upgrade",
    "文件": "File",
    "退出": "Exit",
    "升级方式": "Upgrade method",
    "命令升级": "Command upgrade",
    "帮助": "Help",
    "关于": "About",
    "USB已连接（低速线）": "USB connected (low-speed cable)",
    "USB已连接（高速线）": "USB connected (high-speed cable)",
    "强制高速升级线程开启失败！！": "Starting the forced high-speed upgrade thread failed!!",
    "获取版本线程开启失败！！": "Starting the version query thread failed!!",
    "获取BIOS版本失败！！": "Reading the BIOS version failed!!",
    "获取Loader版本失败！！": "Reading the Loader version failed!!",
    "串口获取版本失败！！": "Reading the version over the serial port failed!!",
    "设备无响应！！": "The device does not answer!!",
    "准备进入高速升级 ...": "Getting ready for the high-speed upgrade ...",
    "升级成功": "Upgrade succeeded",
    "升级失败": "Upgrade failed",
    "用时 %1 秒": "%1 s",
}

# Texts that read the same in both languages (names, numbers, formats).
SAME = re.compile(r"^[\x20-\x7e]*$")

def main(path):
    text = open(path, encoding="utf-8").read()
    missing = []

    def fill(match):
        source_xml = match.group(1)
        source = source_xml.replace('<byte value="xd"/>', "\r").replace("&quot;", '"').replace("&apos;", "'")
        source = source.replace("&lt;", "<").replace("&gt;", ">").replace("&amp;", "&")
        core = source.strip("\r\n")
        if core in ENGLISH:
            english = ENGLISH[core]
        elif SAME.match(core):
            english = core
        else:
            missing.append(core)
            return match.group(0)
        lead = source[: len(source) - len(source.lstrip("\r\n"))]
        trail = source[len(source.rstrip("\r\n")):]
        english = lead + english + trail
        english = english.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")
        english = english.replace("\r", '<byte value="xd"/>')
        return "<source>%s</source>\n        <translation>%s</translation>" % (source_xml, english)

    text = re.sub(r"<source>(.*?)</source>\s*<translation[^>]*>.*?</translation>", fill, text, flags=re.S)
    open(path, "w", encoding="utf-8").write(text)
    for core in missing:
        print("no English for:", repr(core), file=sys.stderr)
    return 1 if missing else 0

if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
