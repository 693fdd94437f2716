<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>SftpExpolorWindow</name>
    <message><source>The SFTP file explorer is not built yet.</source><translation>The SFTP file explorer is not built yet.</translation></message>
</context>
</TS>
