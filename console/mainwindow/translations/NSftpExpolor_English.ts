<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>SftpExpolorWindow</name>
    <message><source>The SFTP file explorer is not built yet.</source><translation>The SFTP file explorer is not built yet.</translation></message>
    <message><source>控制器</source><translation>Controller</translation></message>
    <message><source>本地资源浏览器</source><translation>Local Files</translation></message>
    <message><source>传输状态</source><translation>Transfers</translation></message>
    <message><source>名称</source><translation>Name</translation></message>
    <message><source>进度</source><translation>Progress</translation></message>
    <message><source>大小</source><translation>Size</translation></message>
    <message><source>本地路径</source><translation>Local Path</translation></message>
    <message><source>远程路径</source><translation>Remote Path</translation></message>
    <message><source>速度</source><translation>Speed</translation></message>
    <message><source>剩余时间</source><translation>Time Left</translation></message>
    <message><source>已用时间</source><translation>Time Used</translation></message>
    <message><source>日志</source><translation>Log</translation></message>
    <message><source>风格</source><translation>Style</translation></message>
    <message><source>文本编辑器</source><translation>Text Editor</translation></message>
    <message><source>控制器:</source><translation>Controller:</translation></message>
    <message><source>云服务器:</source><translation>Cloud server:</translation></message>
    <message><source>警告</source><translation>Warning</translation></message>
    <message><source>有尚未完成的任务，确定要断开连接吗？</source><translation>Transfers are still running. Disconnect anyway?</translation></message>
    <message><source>文件夹：</source><translation>Folder:</translation></message>
    <message><source>正在上传文件夹...</source><translation>Uploading folder...</translation></message>
</context>
<context>
    <name>ConnectionParDlg</name>
    <message><source>参数设定</source><translation>Connection Settings</translation></message>
    <message><source>IP地址：</source><translation>IP address:</translation></message>
    <message><source>端口：</source><translation>Port:</translation></message>
    <message><source>用户名：</source><translation>User:</translation></message>
    <message><source>密码：</source><translation>Password:</translation></message>
    <message><source>连接超时时间：</source><translation>Connect time-out:</translation></message>
    <message><source>模式选择</source><translation>Mode</translation></message>
    <message><source>连接控制器</source><translation>Connect to controller</translation></message>
    <message><source>连接云服务（游客）</source><translation>Connect to cloud service (guest)</translation></message>
    <message><source>连接云服务（管理员）</source><translation>Connect to cloud service (administrator)</translation></message>
    <message><source>确定</source><translation>OK</translation></message>
    <message><source>取消</source><translation>Cancel</translation></message>
</context>
<context>
    <name>NFileDirManager</name>
    <message><source>文件已经存在，是否替换？</source><translation>The file exists already. Replace it?</translation></message>
    <message><source>文件夹已经存在，是否替换？</source><translation>The folder exists already. Replace it?</translation></message>
    <message><source>名称无效! </source><translation>Invalid name. </translation></message>
    <message><source>拷贝失败! 链接指向已拷贝的文件夹: </source><translation>Copy failed: a link points to a folder already copied: </translation></message>
    <message><source>警告</source><translation>Warning</translation></message>
    <message><source>不能拷贝到自身! </source><translation>Cannot copy into itself. </translation></message>
    <message><source>拷贝失败! </source><translation>Copy failed. </translation></message>
    <message><source>拷贝失败! 不是文件或文件夹: </source><translation>Copy failed: neither a file nor a folder: </translation></message>
    <message><source>文件夹</source><translation>Folder</translation></message>
    <message><source> 文件</source><translation> File</translation></message>
</context>
<context>
    <name>NFileModel</name>
    <message><source>名称</source><translation>Name</translation></message>
    <message><source>大小</source><translation>Size</translation></message>
    <message><source>类型</source><translation>Type</translation></message>
    <message><source>修改时间</source><translation>Modified</translation></message>
    <message><source>警告</source><translation>Warning</translation></message>
    <message><source>名称无效! </source><translation>Invalid name. </translation></message>
    <message><source>打开失败! </source><translation>Could not open. </translation></message>
</context>
<context>
    <name>NFileWidget</name>
    <message><source>复制</source><translation>Copy</translation></message>
    <message><source>删除</source><translation>Delete</translation></message>
    <message><source>粘贴</source><translation>Paste</translation></message>
    <message><source>新建文件</source><translation>New File</translation></message>
    <message><source>新建文件夹</source><translation>New Folder</translation></message>
    <message><source>重命名</source><translation>Rename</translation></message>
    <message><source>警告</source><translation>Warning</translation></message>
    <message><source>确定要删除选中的文件或文件夹吗？</source><translation>Delete the selected files and folders?</translation></message>
    <message><source>文件名称：</source><translation>File name:</translation></message>
    <message><source>新建文件.cnc</source><translation>new file.cnc</translation></message>
    <message><source>文件夹名称：</source><translation>Folder name:</translation></message>
    <message><source>新名称：</source><translation>New name:</translation></message>
</context>
<context>
    <name>NFileWidgetTitle</name>
    <message><source>返回</source><translation>Back</translation></message>
    <message><source>重做</source><translation>Forward</translation></message>
    <message><source>当前路径</source><translation>Current path</translation></message>
    <message><source>刷新</source><translation>Refresh</translation></message>
</context>
<context>
    <name>NSftp</name>
    <message><source>连接命令服务器失败,原因:%1</source><translation>Could not connect to the command server: %1</translation></message>
    <message><source>警告</source><translation>Warning</translation></message>
    <message><source> 已经存在，是否替换？</source><translation> exists already. Replace it?</translation></message>
    <message><source>替换全部</source><translation>Replace All</translation></message>
    <message><source>替换</source><translation>Replace</translation></message>
    <message><source>跳过</source><translation>Skip</translation></message>
</context>
<context>
    <name>TransferTexts</name>
    <message><source>正在上传文件夹...</source><translation>Uploading folder...</translation></message>
    <message><source>已下载文件：</source><translation>Downloaded file:</translation></message>
</context>
</TS>
