<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>CoordinateDispalyModule</name>
    <message><source>坐标显示</source><translation>Coordinate Display</translation></message>
</context>
<context>
    <name>CoordinateDisplayItemGroup</name>
    <message><source>是否显示</source><translation>Show </translation></message>
</context>
<context>
    <name>MDIDockWidget</name>
    <message><source>控制输入</source><translation>MDI Input</translation></message>
    <message><source>添加页</source><translation>Add Page</translation></message>
    <message><source>删除当前页</source><translation>Remove Page</translation></message>
    <message><source>提示</source><translation>Question</translation></message>
    <message><source>确实要删除吗?</source><translation>Remove this page?</translation></message>
    <message><source>是</source><translation>Yes</translation></message>
    <message><source>取消</source><translation>Cancel</translation></message>
    <message><source>重命名</source><translation>Rename</translation></message>
    <message><source>请输入名称：</source><translation>Name:</translation></message>
    <message><source>警告</source><translation>Warning</translation></message>
    <message><source>重命名失败，设定重名！</source><translation>Rename failed: the name is in use.</translation></message>
</context>
<context>
    <name>DialogProtocol</name>
    <message><source>刷新列表</source><translation>Refresh</translation></message>
    <message><source>网线直连</source><translation>Direct cable</translation></message>
    <message><source>设置CNC IP</source><translation>Set CNC IP</translation></message>
    <message><source>名称</source><translation>Name</translation></message>
    <message><source>ID标识</source><translation>ID</translation></message>
    <message><source>IP地址</source><translation>IP Address</translation></message>
    <message><source>警告</source><translation>Warning</translation></message>
    <message><source>广播设定常用IP段(192.168.20.xxx~192.168.0.xxx)可能引起多台控制器被设定! 确定继续此操作?</source><translation>Setting an address in the common range (192.168.0.xxx to 192.168.20.xxx) by broadcast may change several controllers. Continue?</translation></message>
</context>
<context>
    <name>Relaydesk</name>
    <message><source>物联网配置</source><translation>IoT Config</translation></message>
    <message><source>文本编辑器</source><translation>Text Editor</translation></message>
    <message><source>文件加密</source><translation>File Encryption</translation></message>
    <message><source>操作记录</source><translation>Operation Record</translation></message>
    <message><source>选择加载模式</source><translation>Note folder</translation></message>
    <message><source>请输入模式：0 默认，1 扩展(该参数重启软件生效)</source><translation>Mode: 0 default, 1 extended (takes effect at the next start)</translation></message>
</context>
</TS>
