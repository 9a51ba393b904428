<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1">
<context>
    <name>QObject</name>
    <message>
        <source>寄存器和地址类型不匹配!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The register and address type isn&apos;t match!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>寄存器地址不能为空!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The register address can not be null!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>寄存器地址不能包含空格!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The register address can not contain spaces!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>地址格式:dddh, 范围:0~255f</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Address Format:dddh, range:0~255f</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>地址格式:ddd, 范围:0~255</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Address Format:ddd, range:0~255</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>地址格式:dddd, 范围:0~9999</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Address Format:dddd, range:0~9999</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>无此寄存器!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Didn&apos;t have this register!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>复制已超出地址最大限制, 是否继续复制?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy has exceeded the maximum limit of the address, and whether to continue copying?</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
