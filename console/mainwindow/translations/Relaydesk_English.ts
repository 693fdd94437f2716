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
    <message><source>只读：%1</source><translation>Read-only: %1</translation></message>
    <message><source>未保存：%1</source><translation>Not saved: %1</translation></message>
    <message><source>保存失败</source><translation>Save failed</translation></message>
    <message><source>%1 未保存：%2</source><translation>%1 was not saved: %2</translation></message>
    <message><source>已保存 %1：%2</source><translation>Saved %1: %2</translation></message>
    <message><source>修改仍保留在页中。</source><translation>The edit stays in its tab.</translation></message>
    <message><source>未保存的修改</source><translation>Unsaved changes</translation></message>
    <message><source>%1 的修改未能保存：%2</source><translation>The changes to %1 could not be saved: %2</translation></message>
    <message><source>以 UTF-8 保存</source><translation>Save as UTF-8</translation></message>
    <message><source>以 UTF-8 保存会改变文件的编码（现为 %1）。</source><translation>Saving as UTF-8 changes the file's encoding (now %1).</translation></message>
    <message><source>放弃修改</source><translation>Discard changes</translation></message>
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
    <message><source>插件</source><translation>Plug-ins</translation></message>
    <message><source>ZelvoCNC自动控制软体</source><translation>ZelvoCNC Automatic Control</translation></message>
</context>
<context>
    <name>CustomVarDisplay</name>
    <message><source>新建行</source><translation>New Row</translation></message>
    <message><source>新建列</source><translation>New Column</translation></message>
</context>
<context>
    <name>DisplayModuleSetting</name>
    <message><source>默认显示位置：</source><translation>Default position:</translation></message>
    <message><source>右侧</source><translation>Right</translation></message>
    <message><source>顶部</source><translation>Top</translation></message>
</context>
<context>
    <name>FileManagerHMI</name>
    <message><source>路径:</source><translation>Path:</translation></message>
    <message><source>选择路径</source><translation>Choose Path</translation></message>
    <message><source>系统资料包</source><translation>System Package</translation></message>
    <message><source>打包并发送流程</source><translation>Pack and Send</translation></message>
    <message><source>第1步： 选择文件路径  </source><translation>Step 1: choose the file path  </translation></message>
    <message><source>第2步：</source><translation>Step 2:</translation></message>
    <message><source>打包</source><translation>Pack</translation></message>
    <message><source>第3步（可选）：</source><translation>Step 3 (optional):</translation></message>
    <message><source>发送到CNC</source><translation>Send to CNC</translation></message>
    <message><source>自动发送</source><translation>Send automatically</translation></message>
    <message><source>发送已有更新包</source><translation>Send an Existing Package</translation></message>
    <message><source>发送更新包到CNC</source><translation>Send Update Package to CNC</translation></message>
    <message><source>自学习功能</source><translation>Self-learning</translation></message>
    <message><source>学习系统文件路径</source><translation>Learn System File Paths</translation></message>
    <message><source>应用资料包</source><translation>Application Package</translation></message>
    <message><source>第2步（可选）：</source><translation>Step 2 (optional):</translation></message>
    <message><source>生成应用文件路径</source><translation>Create Application File Paths</translation></message>
    <message><source>第3步：将需发布的文件手动放入对应目录</source><translation>Step 3: put the files to publish into their folders by hand</translation></message>
    <message><source>参数</source><translation>Parameters</translation></message>
    <message><source>通道数量：</source><translation>Channels:</translation></message>
    <message><source>第4步：</source><translation>Step 4:</translation></message>
    <message><source>第5步（可选）：</source><translation>Step 5 (optional):</translation></message>
    <message><source>第6步（可选）：</source><translation>Step 6 (optional):</translation></message>
    <message><source>删除步骤1生成的路径</source><translation>Delete the Paths Made in Step 1</translation></message>
    <message><source>确定发送更新包</source><translation>Send the update package</translation></message>
    <message><source>到控制器?</source><translation>to the controller?</translation></message>
    <message><source>发布人: </source><translation>Publisher: </translation></message>
    <message><source>公司: </source><translation>Company: </translation></message>
    <message><source>日期: </source><translation>Date: </translation></message>
    <message><source>备注: </source><translation>Notes: </translation></message>
    <message><source>警告</source><translation>Warning</translation></message>
    <message><source>***************[ 发送到控制器: </source><translation>***************[ Send to controller: </translation></message>
    <message><source>连接进度服务失败,原因:%1</source><translation>Could not connect to the progress service: %1</translation></message>
    <message><source>消息!</source><translation>Message</translation></message>
    <message><source>打包完成!</source><translation>Packing done.</translation></message>
    <message><source>错误</source><translation>Error</translation></message>
    <message><source>生成路径错误：</source><translation>Could not create the path: </translation></message>
    <message><source>警告!</source><translation>Warning</translation></message>
    <message><source>发现多个系统更新包，不知道应该选择哪一个，打包终止。</source><translation>Several system update packages were found and it is not clear which to use: packing stopped.</translation></message>
    <message><source>系统资料更新包 %1 合并失败，打包终止：
%2</source><translation>Could not merge the system update package %1, packing stopped:
%2</translation></message>
    <message><source>确定删除文件夹 %1 中的全部文件和文件夹?</source><translation>Delete every file and folder in %1?</translation></message>
</context>
<context>
    <name>InfSideBar</name>
    <message><source>信息监控</source><translation>Information</translation></message>
    <message><source>变数监控</source><translation>Variables</translation></message>
    <message><source>位监控</source><translation>Bits</translation></message>
    <message><source>文件管理</source><translation>Files</translation></message>
    <message><source>其他</source><translation>Other</translation></message>
    <message><source>基本信息</source><translation>Basic Information</translation></message>
    <message><source>侧栏</source><translation>Side Bar</translation></message>
</context>
<context>
    <name>NConTestFrame</name>
    <message><source>密码：</source><translation>Password:</translation></message>
    <message><source>通道切换测试</source><translation>Channel Switch Test</translation></message>
    <message><source>起始通道：</source><translation>First channel:</translation></message>
    <message><source>切换频率：</source><translation>Switch rate:</translation></message>
    <message><source>（次/秒）</source><translation>(per second)</translation></message>
    <message><source>结束通道：</source><translation>Last channel:</translation></message>
    <message><source>当前通道显示：</source><translation>Current channel:</translation></message>
    <message><source>开始测试</source><translation>Start Test</translation></message>
    <message><source>停止测试</source><translation>Stop Test</translation></message>
    <message><source>待增加测试</source><translation>More tests to come</translation></message>
</context>
<context>
    <name>OptionDialog</name>
    <message><source>显示设置</source><translation>Display Settings</translation></message>
    <message><source>确定</source><translation>OK</translation></message>
    <message><source>取消</source><translation>Cancel</translation></message>
</context>
<context>
    <name>PackageNotes</name>
    <message><source>发布人：</source><translation>Publisher:</translation></message>
    <message><source>公司：</source><translation>Company:</translation></message>
    <message><source>日期：</source><translation>Date:</translation></message>
    <message><source>备注：</source><translation>Notes:</translation></message>
</context>
<context>
    <name>PackageTool</name>
    <message><source>警告!</source><translation>Warning</translation></message>
    <message><source>已经存在,你想替换吗？</source><translation>already exists. Replace it?</translation></message>
    <message><source>警告</source><translation>Warning</translation></message>
    <message><source>路径不存在，终止！</source><translation>The path does not exist: stopped.</translation></message>
    <message><source>路径中没有包含 &quot;/orva&quot; .终止!</source><translation>The path does not contain &quot;/orva&quot;: stopped.</translation></message>
</context>
<context>
    <name>SFtpFileOpreator</name>
    <message><source>连接命令服务器失败,原因:%1</source><translation>Could not connect to the command server: %1</translation></message>
</context>
<context>
    <name>VarDisplayTable</name>
    <message><source>设置显示行数</source><translation>Set Row Count</translation></message>
    <message><source>设置字体大小</source><translation>Set Font Size</translation></message>
    <message><source>清零当前页变数</source><translation>Clear This Page's Variables</translation></message>
    <message><source>设置当前页变数为</source><translation>Set This Page's Variables To</translation></message>
    <message><source>更新系统时间为当前时间</source><translation>Set the Controller Clock to Now</translation></message>
    <message><source>全清</source><translation>Clear All</translation></message>
    <message><source>设置显示列数</source><translation>Set Column Count</translation></message>
    <message><source>交替显示行颜色</source><translation>Alternating Row Colors</translation></message>
    <message><source>输入变量显示行数</source><translation>Rows of variables</translation></message>
    <message><source>行数：</source><translation>Rows:</translation></message>
    <message><source>确定</source><translation>OK</translation></message>
    <message><source>取消</source><translation>Cancel</translation></message>
    <message><source>输入字体大小：</source><translation>Font size:</translation></message>
    <message><source>字体大小</source><translation>Font size</translation></message>
    <message><source>输入需设置的值</source><translation>Value to set</translation></message>
    <message><source>当前页变数设置为:</source><translation>Set this page's variables to:</translation></message>
    <message><source>警告</source><translation>Warning</translation></message>
    <message><source>确定全清系统</source><translation>Clear the whole controller?</translation></message>
    <message><source> 描述</source><translation> description</translation></message>
</context>
<context>
    <name>VisibleColumnSettingDialog</name>
    <message><source>设置显示列</source><translation>Columns Shown</translation></message>
    <message><source>值</source><translation>Value</translation></message>
    <message><source>读/写属性</source><translation>Read/Write</translation></message>
    <message><source>默认值</source><translation>Default</translation></message>
    <message><source>单位</source><translation>Unit</translation></message>
    <message><source>掉电保存</source><translation>Kept at Power-off</translation></message>
    <message><source>生效方式</source><translation>Takes Effect</translation></message>
    <message><source>数据范围</source><translation>Range</translation></message>
    <message><source>描述</source><translation>Description</translation></message>
</context>
<context>
    <name>MyProtocol</name>
    <message><source>参数错误，检查参数，重发命令 </source><translation>Parameter error: check the parameters and send the command again </translation></message>
    <message><source>DNC内存已满,发送请求发送下一笔数据命令，等待内存有空间 </source><translation>DNC memory full: asking to send the next block, waiting for free memory </translation></message>
    <message><source>没有错误 </source><translation>No error </translation></message>
    <message><source>未知错误，代码——</source><translation>Unknown error, code </translation></message>
    <message><source>没有错误 变数值：</source><translation>No error  Values:</translation></message>
    <message><source>正在执行中，不允许传输 </source><translation>Running, transfer not allowed </translation></message>
    <message><source>程式正在执行中 </source><translation>Program is running </translation></message>
    <message><source>文件不存在</source><translation>File does not exist</translation></message>
    <message><source>允许发送 </source><translation>Sending allowed </translation></message>
    <message><source>不允许发送，缓存区已满 </source><translation>Sending not allowed, buffer full </translation></message>
    <message><source>传输完成 </source><translation>Transfer complete </translation></message>
    <message><source>命令:Unknown</source><translation>Command: Unknown</translation></message>
    <message><source>命令:Rdvar  状态:</source><translation>Command: Rdvar  Status: </translation></message>
    <message><source>命令:SetFileInf  状态:</source><translation>Command: SetFileInf  Status: </translation></message>
    <message><source>命令:OverWriteTxt  状态:</source><translation>Command: OverWriteTxt  Status: </translation></message>
    <message><source>命令:CycStart  状态:</source><translation>Command: CycStart  Status: </translation></message>
    <message><source>命令:AppendTxt  状态:</source><translation>Command: AppendTxt  Status: </translation></message>
    <message><source>命令:RequestSendNext  状态:</source><translation>Command: RequestSendNext  Status: </translation></message>
    <message><source>命令:FileTranEnd  状态:</source><translation>Command: FileTranEnd  Status: </translation></message>
    <message><source>命令:WrVar  状态:</source><translation>Command: WrVar  Status: </translation></message>
    <message><source>命令:Reset  状态:</source><translation>Command: Reset  Status: </translation></message>
</context>
<context>
    <name>NErrorDisplay</name>
    <message><source> 类型:</source><translation> Type: </translation></message>
    <message><source> 主错误号:</source><translation> Main No.: </translation></message>
    <message><source> 副错误号:</source><translation> Sub No.: </translation></message>
    <message><source> 详细:</source><translation> Detail: </translation></message>
    <message><source> 时间:</source><translation> Time: </translation></message>
</context>
</TS>
