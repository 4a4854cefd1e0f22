<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>CAboutDlg</name>
    <message>
        <source>关于Trelliq</source>
        <translation>About Trelliq</translation>
    </message>
    <message>
        <source>Trelliq V3.0.3</source>
        <translation>Trelliq V3.0.3</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>orvane.com</source>
        <translation>orvane.com</translation>
    </message>
</context>
<context>
    <name>CCommandUpgradeDlg</name>
    <message>
        <source>Trelliq - 命令升级App</source>
        <translation>Trelliq - command upgrade of the App</translation>
    </message>
    <message>
        <source>浏览</source>
        <translation>Browse</translation>
    </message>
    <message>
        <source>%p%</source>
        <translation>%p%</translation>
    </message>
    <message>
        <source>升级</source>
        <translation>Upgrade</translation>
    </message>
    <message>
        <source>产品</source>
        <translation>Product</translation>
    </message>
    <message>
        <source>1900/1920/615</source>
        <translation>1900/1920/615</translation>
    </message>
    <message>
        <source>1910+/1950</source>
        <translation>1910+/1950</translation>
    </message>
    <message>
        <source>8100+</source>
        <translation>8100+</translation>
    </message>
    <message>
        <source>RX44</source>
        <translation>RX44</translation>
    </message>
    <message>
        <source>ZP71</source>
        <translation>ZP71</translation>
    </message>
    <message>
        <source>接口</source>
        <translation>Interface</translation>
    </message>
    <message>
        <source>USB低速</source>
        <translation>USB low speed</translation>
    </message>
    <message>
        <source>串口</source>
        <translation>Serial port</translation>
    </message>
    <message>
        <source>不支持！</source>
        <translation>Not supported!</translation>
    </message>
    <message>
        <source>历史记录无法保存: </source>
        <translation>The job history cannot be saved: </translation>
    </message>
</context>
<context>
    <name>CDemoBenchMenu</name>
    <message>
        <source>模拟台</source>
        <translation>Simulated bench</translation>
    </message>
    <message>
        <source>插上低速产品 (USB低速)</source>
        <translation>Plug in a low-speed product (USB low speed)</translation>
    </message>
    <message>
        <source>插上高速产品 (USB高速)</source>
        <translation>Plug in a high-speed product (USB high speed)</translation>
    </message>
    <message>
        <source>插上USB鼠标</source>
        <translation>Plug in a USB mouse</translation>
    </message>
    <message>
        <source>插上虚拟串口产品 (USB低速)</source>
        <translation>Plug in a virtual serial port product (USB low speed)</translation>
    </message>
    <message>
        <source>拔下最后插上的设备</source>
        <translation>Unplug the device plugged in last</translation>
    </message>
</context>
<context>
    <name>CHistoryDlg</name>
    <message>
        <source>历史记录</source>
        <translation>Job history</translation>
    </message>
    <message>
        <source>刷新</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>导出CSV</source>
        <translation>Export CSV</translation>
    </message>
    <message>
        <source>无法读取历史记录: %1</source>
        <translation>Cannot read the job history: %1</translation>
    </message>
    <message>
        <source>%1 条记录 (%2)</source>
        <translation>%1 records (%2)</translation>
    </message>
    <message>
        <source>无法写入文件 %1</source>
        <translation>Cannot write the file %1</translation>
    </message>
    <message>
        <source>CSV文件 (*.csv)</source>
        <translation>CSV files (*.csv)</translation>
    </message>
</context>
<context>
    <name>CJobDialog</name>
    <message>
        <source>升级正在进行中。现在关闭窗口会中断升级，产品可能无法再使用。
确定要关闭窗口吗？</source>
        <translation>An upgrade is running. Closing the window now interrupts it, and the product may no longer work.
Close the window?</translation>
    </message>
    <message>
        <source>关闭窗口</source>
        <translation>Close the window</translation>
    </message>
    <message>
        <source>继续升级</source>
        <translation>Continue the upgrade</translation>
    </message>
</context>
<context>
    <name>CJobHistoryModel</name>
    <message>
        <source>开始时间 (UTC)</source>
        <translation>Start (UTC)</translation>
    </message>
    <message>
        <source>结果</source>
        <translation>Result</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>工位</source>
        <translation>Station</translation>
    </message>
    <message>
        <source>接口</source>
        <translation>Interface</translation>
    </message>
    <message>
        <source>USB端口</source>
        <translation>USB port</translation>
    </message>
    <message>
        <source>版本信息</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>固件</source>
        <translation>Firmware</translation>
    </message>
    <message>
        <source>用时 (ms)</source>
        <translation>Duration (ms)</translation>
    </message>
</context>
<context>
    <name>CMultipleUpgradeDlg</name>
    <message>
        <source>Trelliq - 一拖四</source>
        <translation>Trelliq - four stations</translation>
    </message>
    <message>
        <source>&quot;USB1&quot;</source>
        <translation>&quot;USB1&quot;</translation>
    </message>
    <message>
        <source>USB未连接</source>
        <translation>USB not connected</translation>
    </message>
    <message>
        <source>%p%</source>
        <translation>%p%</translation>
    </message>
    <message>
        <source>&quot;USB2&quot;</source>
        <translation>&quot;USB2&quot;</translation>
    </message>
    <message>
        <source>&quot;USB3&quot;</source>
        <translation>&quot;USB3&quot;</translation>
    </message>
    <message>
        <source>&quot;USB4&quot;</source>
        <translation>&quot;USB4&quot;</translation>
    </message>
    <message>
        <source>文件路径：</source>
        <translation>File path:</translation>
    </message>
    <message>
        <source>自动烧录：</source>
        <translation>Auto burn:</translation>
    </message>
    <message>
        <source>1</source>
        <translation>1</translation>
    </message>
    <message>
        <source>2</source>
        <translation>2</translation>
    </message>
    <message>
        <source>3</source>
        <translation>3</translation>
    </message>
    <message>
        <source>4</source>
        <translation>4</translation>
    </message>
    <message>
        <source>*</source>
        <translation>*</translation>
    </message>
    <message>
        <source>接口：</source>
        <translation>Interface:</translation>
    </message>
    <message>
        <source>USB低速</source>
        <translation>USB low speed</translation>
    </message>
    <message>
        <source>USB高速</source>
        <translation>USB high speed</translation>
    </message>
    <message>
        <source>浏览</source>
        <translation>Browse</translation>
    </message>
    <message>
        <source>升级</source>
        <translation>Upgrade</translation>
    </message>
    <message>
        <source>USB已连接</source>
        <translation>USB connected</translation>
    </message>
</context>
<context>
    <name>CUpgradeDlg</name>
    <message>
        <source>Trelliq</source>
        <translation>Trelliq</translation>
    </message>
    <message>
        <source>Trelliq V3.0.3(内部使用)</source>
        <translation>Trelliq V3.0.3 (internal use)</translation>
    </message>
    <message>
        <source>固件</source>
        <translation>Firmware</translation>
    </message>
    <message>
        <source>BIOS(暂不支持)</source>
        <translation>BIOS (not yet supported)</translation>
    </message>
    <message>
        <source>LOADER</source>
        <translation>LOADER</translation>
    </message>
    <message>
        <source>APP</source>
        <translation>APP</translation>
    </message>
    <message>
        <source>接口</source>
        <translation>Interface</translation>
    </message>
    <message>
        <source>串口</source>
        <translation>Serial port</translation>
    </message>
    <message>
        <source>USB低速</source>
        <translation>USB low speed</translation>
    </message>
    <message>
        <source>USB高速</source>
        <translation>USB high speed</translation>
    </message>
    <message>
        <source>强制</source>
        <translation>Force</translation>
    </message>
    <message>
        <source>获取版本信息</source>
        <translation>Get version</translation>
    </message>
    <message>
        <source>一拖四自动升级</source>
        <translation>Four-station upgrade</translation>
    </message>
    <message>
        <source>浏览</source>
        <translation>Browse</translation>
    </message>
    <message>
        <source>%p%</source>
        <translation>%p%</translation>
    </message>
    <message>
        <source>升级</source>
        <translation>Upgrade</translation>
    </message>
    <message>
        <source>USB未连接</source>
        <translation>USB not connected</translation>
    </message>
    <message>
        <source>文件</source>
        <translation>File</translation>
    </message>
    <message>
        <source>历史记录</source>
        <translation>Job history</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>升级方式</source>
        <translation>Upgrade method</translation>
    </message>
    <message>
        <source>命令升级</source>
        <translation>Command upgrade</translation>
    </message>
    <message>
        <source>帮助</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>关于</source>
        <translation>About</translation>
    </message>
    <message>
        <source>USB已连接（低速线）</source>
        <translation>USB connected (low-speed cable)</translation>
    </message>
    <message>
        <source>USB已连接（高速线）</source>
        <translation>USB connected (high-speed cable)</translation>
    </message>
    <message>
        <source>USB已连接</source>
        <translation>USB connected</translation>
    </message>
    <message>
        <source>强制高速升级线程开启失败！！</source>
        <translation>Starting the forced high-speed upgrade thread failed!!</translation>
    </message>
    <message>
        <source>历史记录无法保存: </source>
        <translation>The job history cannot be saved: </translation>
    </message>
    <message>
        <source>获取版本线程开启失败！！</source>
        <translation>Starting the version query thread failed!!</translation>
    </message>
    <message>
        <source>获取BIOS版本失败！！</source>
        <translation>Reading the BIOS version failed!!</translation>
    </message>
    <message>
        <source>获取Loader版本失败！！</source>
        <translation>Reading the Loader version failed!!</translation>
    </message>
    <message>
        <source>串口获取版本失败！！</source>
        <translation>Reading the version over the serial port failed!!</translation>
    </message>
    <message>
        <source>获取BIOS版本失败！！<byte value="xd"/>
</source>
        <translation>Reading the BIOS version failed!!<byte value="xd"/>
</translation>
    </message>
    <message>
        <source>设备无响应！！<byte value="xd"/>
</source>
        <translation>The device does not answer!!<byte value="xd"/>
</translation>
    </message>
    <message>
        <source>准备进入高速升级 ...<byte value="xd"/>
</source>
        <translation>Getting ready for the high-speed upgrade ...<byte value="xd"/>
</translation>
    </message>
</context>
<context>
    <name>CVerdictBand</name>
    <message>
        <source>升级成功</source>
        <translation>Upgrade succeeded</translation>
    </message>
    <message>
        <source>升级失败</source>
        <translation>Upgrade failed</translation>
    </message>
    <message>
        <source>用时 %1 秒</source>
        <translation>%1 s</translation>
    </message>
</context>
</TS>
