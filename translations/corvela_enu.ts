<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="en_US">
<context>
    <name>MessageBox</name>
    <message>
        <source>Error</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>Information</translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation>Confirm</translation>
    </message>
</context>
<context>
    <name>QPlatformTheme</name>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>&amp;Yes</source>
        <translation>&amp;Yes</translation>
    </message>
    <message>
        <source>&amp;No</source>
        <translation>&amp;No</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>TFCorvela</name>
    <message>
        <source>Initialization ...</source>
        <translation>Initialization ...</translation>
    </message>
    <message>
        <source>Shutdown</source>
        <translation>Shutdown</translation>
    </message>
    <message>
        <source>Reboot</source>
        <translation>Reboot</translation>
    </message>
    <message>
        <source>Log off</source>
        <translation>Log off</translation>
    </message>
    <message>
        <source>Konec</source>
        <translation>Konec</translation>
    </message>
    <message>
        <source>* Offline *</source>
        <translation>* Offline *</translation>
    </message>
    <message>
        <source>This page is outside the site your teacher opened: %1</source>
        <translation>This page is outside the site your teacher opened: %1</translation>
    </message>
    <message>
        <source>The page stopped working and cannot be shown.</source>
        <translation>The page stopped working and cannot be shown.</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>Back</translation>
    </message>
    <message>
        <source>Forward</source>
        <translation>Forward</translation>
    </message>
    <message>
        <source>Reload</source>
        <translation>Reload</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>Copy</translation>
    </message>
    <message>
        <source>Authentication required</source>
        <translation>Authentication required</translation>
    </message>
    <message>
        <source>%1 asks for a user name and a password.</source>
        <translation>%1 asks for a user name and a password.</translation>
    </message>
    <message>
        <source>User name:</source>
        <translation>User name:</translation>
    </message>
    <message>
        <source>Password:</source>
        <translation>Password:</translation>
    </message>
    <message>
        <source>Can not run the Corvela while you are logged on as an administrator<byte value="xd"/>
<byte value="xd"/>
Logoff and logon as an different user and run the program again</source>
        <translation>Can not run the Corvela while you are logged on as an administrator<byte value="xd"/>
<byte value="xd"/>
Logoff and logon as an different user and run the program again</translation>
    </message>
</context>
<context>
    <name>corvela::ShowScreen</name>
    <message>
        <source>Teacher&apos;s screen</source>
        <translation>Teacher&apos;s screen</translation>
    </message>
</context>
</TS>
