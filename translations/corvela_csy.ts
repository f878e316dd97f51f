<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="cs_CZ" sourcelanguage="en_US">
<context>
    <name>MessageBox</name>
    <message>
        <source>Error</source>
        <translation>Chyba</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>Informace</translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation>Potvrzení</translation>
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
        <translation>&amp;Ano</translation>
    </message>
    <message>
        <source>&amp;No</source>
        <translation>&amp;Ne</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Storno</translation>
    </message>
</context>
<context>
    <name>TFCorvela</name>
    <message>
        <source>Initialization ...</source>
        <translation>Inicializace ...</translation>
    </message>
    <message>
        <source>Shutdown</source>
        <translation>Vypnout</translation>
    </message>
    <message>
        <source>Reboot</source>
        <translation>Restartovat</translation>
    </message>
    <message>
        <source>Log off</source>
        <translation>Odhlásit</translation>
    </message>
    <message>
        <source>Konec</source>
        <translation>Konec</translation>
    </message>
    <message>
        <source>* Offline *</source>
        <translation>* Odpojeno *</translation>
    </message>
    <message>
        <source>This page is outside the site your teacher opened: %1</source>
        <translation>Tato stránka je mimo web, který otevřel váš učitel: %1</translation>
    </message>
    <message>
        <source>The page stopped working and cannot be shown.</source>
        <translation>Stránka přestala fungovat a nelze ji zobrazit.</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>Zpět</translation>
    </message>
    <message>
        <source>Forward</source>
        <translation>Vpřed</translation>
    </message>
    <message>
        <source>Reload</source>
        <translation>Načíst znovu</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>Kopírovat</translation>
    </message>
    <message>
        <source>Authentication required</source>
        <translation>Vyžadováno přihlášení</translation>
    </message>
    <message>
        <source>%1 asks for a user name and a password.</source>
        <translation>%1 žádá uživatelské jméno a heslo.</translation>
    </message>
    <message>
        <source>User name:</source>
        <translation>Uživatelské jméno:</translation>
    </message>
    <message>
        <source>Password:</source>
        <translation>Heslo:</translation>
    </message>
    <message>
        <source>Can not run the Corvela while you are logged on as an administrator<byte value="xd"/>
<byte value="xd"/>
Logoff and logon as an different user and run the program again</source>
        <translation>Program Corvela nelze spustit, když jste přihlášeni jako správce.<byte value="xd"/>
<byte value="xd"/>
Odhlaste se, přihlaste se jako jiný uživatel a spusťte program znovu.</translation>
    </message>
</context>
<context>
    <name>corvela::ShowScreen</name>
    <message>
        <source>Teacher&apos;s screen</source>
        <translation>Obrazovka učitele</translation>
    </message>
</context>
</TS>
