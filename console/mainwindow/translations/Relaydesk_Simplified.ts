<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>Relaydesk</name>
    <message><source>Connect</source><translation>连接</translation></message>
    <message><source>Option</source><translation>选项</translation></message>
    <message><source>PageUp</source><translation>上一页</translation></message>
    <message><source>PageDown</source><translation>下一页</translation></message>
    <message><source>Home</source><translation>首页</translation></message>
    <message><source>End</source><translation>末页</translation></message>
    <message><source>GOTO</source><translation>跳转</translation></message>
    <message><source>Set Channel</source><translation>设置通道</translation></message>
    <message><source>Reset</source><translation>复位</translation></message>
    <message><source>Coordinate view</source><translation>坐标视图</translation></message>
    <message><source>SideBar View</source><translation>侧边栏</translation></message>
    <message><source>Editor</source><translation>编辑器</translation></message>
    <message><source>Chinese</source><translation>中文</translation></message>
    <message><source>English</source><translation>英文</translation></message>
    <message><source>Version</source><translation>版本</translation></message>
    <message><source>File</source><translation>文件</translation></message>
    <message><source>Opreat</source><translation>操作</translation></message>
    <message><source>Tool</source><translation>工具</translation></message>
    <message><source>language</source><translation>语言</translation></message>
    <message><source>Help</source><translation>帮助</translation></message>
    <message><source>Waiting for connection</source><translation>等待连接</translation></message>
    <message><source>Online</source><translation>在线</translation></message>
    <message><source>Offline</source><translation>离线</translation></message>
    <message><source>No answer: reconnect</source><translation>无应答，请重新连接</translation></message>
    <message><source>SYS Ver: 1.2.0.211012</source><translation>系统版本: 1.2.0.211012</translation></message>
    <message><source>Scan Time:</source><translation>扫描时间:</translation></message>
    <message><source>Key Code:</source><translation>按键码:</translation></message>
    <message><source>MDI transfer failed: not connected</source><translation>MDI 传送失败：未连接</translation></message>
    <message><source>MDI transfer failed: stopped by the connection dialog</source><translation>MDI 传送失败：已被连接对话框中止</translation></message>
    <message><source>MDI transfer failed: the controller does not answer</source><translation>MDI 传送失败：控制器无应答</translation></message>
    <message><source>MDI transfer failed: the controller dropped it</source><translation>MDI 传送失败：控制器放弃了传送</translation></message>
    <message><source>MDI transfer failed: the controller refused it</source><translation>MDI 传送失败：控制器拒绝了传送</translation></message>
    <message><source>MDI transfer failed: the controller did not confirm the end</source><translation>MDI 传送失败：控制器未确认结束</translation></message>
    <message><source>MDI transfer failed: the controller did not store the text whole</source><translation>MDI 传送失败：控制器未完整保存文本</translation></message>
    <message><source>Write failed: %1</source><translation>写入失败：%1</translation></message>
    <message><source>Write not confirmed: %1</source><translation>写入未确认：%1</translation></message>
    <message><source>Reset failed: %1</source><translation>复位失败：%1</translation></message>
    <message><source>Reset not confirmed: %1</source><translation>复位未确认：%1</translation></message>
    <message><source>not connected</source><translation>未连接</translation></message>
    <message><source>the controller does not answer</source><translation>控制器无应答</translation></message>
    <message><source>stopped by the connection dialog</source><translation>已被连接对话框中止</translation></message>
    <message><source>%1 (+%2 more)</source><translation>%1（另有 %2 条）</translation></message>
    <message><source>Plug-ins skipped: %1</source><translation>已跳过插件：%1</translation></message>
    <message><source>not a custom-widget plug-in</source><translation>不是自定义控件插件</translation></message>
    <message><source>%1 is still running</source><translation>%1 仍在运行</translation></message>
    <message><source>%1 is not installed</source><translation>%1 未安装</translation></message>
    <message><source>%1 could not be started</source><translation>%1 无法启动</translation></message>
</context>
<context>
    <name>DialogProtocol</name>
    <message><source>Protocol Setting</source><translation>通讯设置</translation></message>
    <message><source>Connect</source><translation>连接</translation></message>
    <message><source>Disconnect</source><translation>断开</translation></message>
</context>
<context>
    <name>Textshaper</name>
    <message><source>saving would not give back this file&apos;s bytes from line %1 on</source><translation>保存会改变此文件自第%1行起的字节</translation></message>
    <message><source>The file is open read-only: %1</source><translation>文件以只读方式打开：%1</translation></message>
    <message><source>The text holds characters that the file&apos;s encoding (%1) cannot hold: &quot;%2&quot; in line %3</source><translation>文本含有文件编码（%1）无法保存的字符：第%3行的“%2”</translation></message>
    <message><source>No file to save to</source><translation>没有可保存的文件</translation></message>
    <message><source>Save failed</source><translation>保存失败</translation></message>
    <message><source>%1 was not saved: %2</source><translation>%1 未保存：%2</translation></message>
</context>
</TS>
