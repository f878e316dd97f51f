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
    <name>SetupActions</name>
    <message>
        <source>Error writing to system registry</source>
        <translation>Chyba při zápisu do systémového registru</translation>
    </message>
    <message>
        <source>Error writing to disk %1</source>
        <translation>Chyba při zápisu na disk %1</translation>
    </message>
    <message>
        <source>Installation completed

If you use a firewall, do not forget allow communication on port %1 (TCP+UDP)

</source>
        <translation>Instalace byla dokončena

Pokud používáte firewall, nezapomeňte povolit komunikaci na portu %1 (TCP+UDP)

</translation>
    </message>
    <message>
        <source>You must have a NON-ADMINISTRATOR user account for using of the software

</source>
        <translation>Pro používání programu musíte mít uživatelský účet BEZ práv administrátora

</translation>
    </message>
    <message>
        <source>Reboot the computer now?</source>
        <translation>Restartovat počítač nyní?</translation>
    </message>
    <message>
        <source>Uninstallation completed</source>
        <translation>Odinstalace byla dokončena</translation>
    </message>
    <message>
        <source>The file %1 is not a classroom key. Use a copy of the file %2 of the teacher's computer.</source>
        <translation>Soubor %1 není klíč učebny. Použijte kopii souboru %2 z počítače učitele.</translation>
    </message>
    <message>
        <source>The classroom key file %1 does not exist.</source>
        <translation>Soubor klíče učebny %1 neexistuje.</translation>
    </message>
    <message>
        <source>The file %1 is not a classroom key and was left as it is. Replace it with the classroom's key, or remove it and run the setup again.</source>
        <translation>Soubor %1 není klíč učebny a zůstal beze změny. Nahraďte jej klíčem učebny, nebo jej odstraňte a spusťte instalaci znovu.</translation>
    </message>
    <message>
        <source>The classroom key %1 could not be given to the group %2: until it is, only root can read it.</source>
        <translation>Klíč učebny %1 se nepodařilo přidělit skupině %2: dokud se to nepodaří, může jej číst jen root.</translation>
    </message>
    <message>
        <source>The classroom key is in %1. Only members of the group %2 can read it: add each teacher with &quot;adduser NAME %2&quot;; a teacher must log in again after being added.</source>
        <translation>Klíč učebny je uložen v %1. Číst jej mohou jen členové skupiny %2: každého učitele přidejte příkazem &quot;adduser JMÉNO %2&quot;; přidaný učitel se musí znovu přihlásit.</translation>
    </message>
    <message>
        <source>%1 has been added already and must log in again as well.</source>
        <translation>Uživatel %1 už byl přidán a také se musí znovu přihlásit.</translation>
    </message>
    <message>
        <source>Each student computer needs a copy of this file: install the student side with &quot;setup --install student --classroom-key FILE&quot;, or choose the file in the setup wizard, on its page &quot;Default state of the student computer&quot;.</source>
        <translation>Každý počítač studenta potřebuje kopii tohoto souboru: nainstalujte na něm část Student příkazem &quot;setup --install student --classroom-key SOUBOR&quot;, nebo soubor vyberte v průvodci instalací na stránce &quot;Výchozí stav počítače studenta&quot;.</translation>
    </message>
    <message>
        <source>Carry the file safely, on a USB stick: never by e-mail or in a shared folder that students can read. Whoever has it can take part in the classroom.</source>
        <translation>Soubor přenášejte bezpečně, na USB disku: nikdy e-mailem ani ve sdílené složce, kterou mohou číst studenti. Kdo jej má, může se zapojit do učebny.</translation>
    </message>
    <message>
        <source>Corvela was installed from a Debian package: install, change or remove it with apt (for example: sudo apt remove %1).</source>
        <translation>Corvela byla nainstalována z balíčku Debianu: instalujte, měňte nebo odstraňte ji pomocí apt (například: sudo apt remove %1).</translation>
    </message>
    <message>
        <source>The value &quot;%1&quot; in %2 cannot be used: write a number from 0 to %3 as dword:XXXXXXXX, in hexadecimal digits as in every .reg file (dword:0000000c is 12).</source>
        <translation>Hodnotu „%1“ v %2 nelze použít: zapište číslo od 0 do %3 jako dword:XXXXXXXX, šestnáctkovými číslicemi jako v každém souboru .reg (dword:0000000c je 12).</translation>
    </message>
    <message>
        <source>The file %1 is not a classroom key (%2). Replace it with the classroom's key, or remove it, and run the setup again.</source>
        <translation>Soubor %1 není klíč učebny (%2). Nahraďte jej klíčem učebny, nebo jej odstraňte, a spusťte instalaci znovu.</translation>
    </message>
</context>
<context>
    <name>TFMain</name>
    <message>
        <source>Corvela setup</source>
        <translation>Instalace Corvela</translation>
    </message>
    <message>
        <source>English</source>
        <translation>Angličtina</translation>
    </message>
    <message>
        <source>Czech</source>
        <translation>Čeština</translation>
    </message>
    <message>
        <source>Install Corvela - Student</source>
        <translation>Instalovat Corvela - Student</translation>
    </message>
    <message>
        <source>Install Corvela - Teacher</source>
        <translation>Instalovat Corvela - Učitel</translation>
    </message>
    <message>
        <source>Uninstall Corvela</source>
        <translation>Odinstalovat Corvela</translation>
    </message>
    <message>
        <source>We have more than one computer classroom</source>
        <translation>Máme více než jednu počítačovou učebnu</translation>
    </message>
    <message>
        <source>This is classroom number:</source>
        <translation>Toto je učebna číslo:</translation>
    </message>
    <message>
        <source>(1-99)</source>
        <translation>(1-99)</translation>
    </message>
    <message>
        <source> Current status </source>
        <translation> Současný stav </translation>
    </message>
    <message>
        <source>I accept the terms in the license agreement</source>
        <translation>Souhlasím s podmínkami licenční smlouvy</translation>
    </message>
    <message>
        <source>I do not accept the terms in the license agreement</source>
        <translation>Nesouhlasím s podmínkami licenční smlouvy</translation>
    </message>
    <message>
        <source> Corvela Student - Default state after start of computer </source>
        <translation> Corvela Student - Výchozí stav po startu počítače </translation>
    </message>
    <message>
        <source>The computer is locked</source>
        <translation>Počítač je zamčený</translation>
    </message>
    <message>
        <source>The computer is unlocked, browsing on the internet is enabled</source>
        <translation>Počítač je odemčený, prohlížení internetu je povoleno</translation>
    </message>
    <message>
        <source>The computer is unlocked, browsing on the internet is disabled</source>
        <translation>Počítač je odemčený, prohlížení internetu je zakázáno</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>Konec</translation>
    </message>
    <message>
        <source>&lt; Back</source>
        <translation>&lt; Zpět</translation>
    </message>
    <message>
        <source>Next &gt;</source>
        <translation>Další &gt;</translation>
    </message>
    <message>
        <source>Finish</source>
        <translation>Dokončit</translation>
    </message>
    <message>
        <source>Do you want to terminate the setup</source>
        <translation>Chcete ukončit instalaci</translation>
    </message>
    <message>
        <source>%1 (version %2)</source>
        <translation>%1 (verze %2)</translation>
    </message>
    <message>
        <source>Installed Corvela - Teacher (version %1)</source>
        <translation>Nainstalováno Corvela - Učitel (verze %1)</translation>
    </message>
    <message>
        <source>Installed Corvela - Student (version %1)</source>
        <translation>Nainstalováno Corvela - Student (verze %1)</translation>
    </message>
    <message>
        <source>Select language</source>
        <translation>Výběr jazyka</translation>
    </message>
    <message>
        <source>Select installation type</source>
        <translation>Výběr typu instalace</translation>
    </message>
    <message>
        <source>Please read the following license agreement carefully</source>
        <translation>Pečlivě si přečtěte následující licenční smlouvu</translation>
    </message>
    <message>
        <source>Default state of the student computer</source>
        <translation>Výchozí stav počítače studenta</translation>
    </message>
    <message>
        <source>To install/uninstall Corvela you must have administrators rights
Logoff and logon as an administrator and run the setup again

The setup will be terminated now</source>
        <translation>K instalaci/odinstalaci Corvela musíte mít práva administrátora
Odhlaste se, přihlaste se jako administrátor a spusťte instalaci znovu

Instalace bude nyní ukončena</translation>
    </message>
    <message>
        <source>Classroom number must greater than 0</source>
        <translation>Číslo učebny musí být větší než 0</translation>
    </message>
    <message>
        <source>The login screen will start X11 sessions: the lock cannot hold a Wayland session.</source>
        <translation>Přihlašovací obrazovka bude spouštět relace X11: zámek nedokáže udržet relaci Wayland.</translation>
    </message>
    <message>
        <source>Classroom key file:</source>
        <translation>Soubor klíče učebny:</translation>
    </message>
    <message>
        <source>optional</source>
        <translation>nepovinné</translation>
    </message>
    <message>
        <source>Browse...</source>
        <translation>Procházet...</translation>
    </message>
    <message>
        <source>Classroom key file</source>
        <translation>Soubor klíče učebny</translation>
    </message>
    <message>
        <source>Classroom key (*.key);;All files (*)</source>
        <translation>Klíč učebny (*.key);;Všechny soubory (*)</translation>
    </message>
</context>
<context>
    <name>UnattendedSetup</name>
    <message>
        <source>Choose one of --install, --uninstall and --status.</source>
        <translation>Zvolte jedno z --install, --uninstall a --status.</translation>
    </message>
    <message>
        <source>--install takes student or teacher.</source>
        <translation>--install vyžaduje student nebo teacher.</translation>
    </message>
    <message>
        <source>--classroom takes a number from 0 (one classroom) to 99.</source>
        <translation>--classroom vyžaduje číslo od 0 (jediná učebna) do 99.</translation>
    </message>
    <message>
        <source>--default takes 0 (unlocked), 1 (unlocked, internet disabled) or 2 (locked).</source>
        <translation>--default vyžaduje 0 (odemčeno), 1 (odemčeno, internet zakázán) nebo 2 (zamčeno).</translation>
    </message>
    <message>
        <source>--language takes enu or csy.</source>
        <translation>--language vyžaduje enu nebo csy.</translation>
    </message>
    <message>
        <source>Unknown option %1.</source>
        <translation>Neznámá volba %1.</translation>
    </message>
    <message>
        <source>%1 takes no further options.</source>
        <translation>%1 nepřijímá další volby.</translation>
    </message>
    <message>
        <source>--uninstall takes only --yes.</source>
        <translation>--uninstall přijímá jen --yes.</translation>
    </message>
    <message>
        <source>--default is for the student side only.</source>
        <translation>--default je jen pro instalaci Student.</translation>
    </message>
    <message>
        <source>Usage:
  setup                 the setup wizard
  setup --install student|teacher [--classroom N] [--default 0|1|2]
        [--language enu|csy] [--classroom-key FILE] [--reboot] --yes
  setup --uninstall --yes
  setup --status
Options left out keep what this computer has. --classroom-key FILE
(student side) installs the classroom key made by the teacher's
computer's setup.</source>
        <translation>Použití:
  setup                 průvodce instalací
  setup --install student|teacher [--classroom N] [--default 0|1|2]
        [--language enu|csy] [--classroom-key SOUBOR] [--reboot] --yes
  setup --uninstall --yes
  setup --status
Vynechané volby ponechají to, co má tento počítač. --classroom-key SOUBOR
(instalace Student) nainstaluje klíč učebny, který vytvořila instalace
na počítači učitele.</translation>
    </message>
    <message>
        <source>Corvela is not installed.</source>
        <translation>Corvela není nainstalována.</translation>
    </message>
    <message>
        <source>Classroom: %1 (port %2)</source>
        <translation>Učebna: %1 (port %2)</translation>
    </message>
    <message>
        <source>Default state: %1</source>
        <translation>Výchozí stav: %1</translation>
    </message>
    <message>
        <source>This folder holds no package to install.</source>
        <translation>Tato složka neobsahuje žádný balíček k instalaci.</translation>
    </message>
    <message>
        <source>Package: version %1 (%2)</source>
        <translation>Balíček: verze %1 (%2)</translation>
    </message>
    <message>
        <source>This folder holds no package of that side to install.</source>
        <translation>Tato složka neobsahuje balíček této strany k instalaci.</translation>
    </message>
    <message>
        <source>Nothing was changed: add --yes to go ahead.</source>
        <translation>Nic nebylo změněno: pro provedení přidejte --yes.</translation>
    </message>
    <message>
        <source>--classroom-key takes the file of the classroom key.</source>
        <translation>--classroom-key vyžaduje soubor klíče učebny.</translation>
    </message>
    <message>
        <source>--classroom-key is for the student side only.</source>
        <translation>--classroom-key je jen pro instalaci Student.</translation>
    </message>
    <message>
        <source>Classroom key: none</source>
        <translation>Klíč učebny: žádný</translation>
    </message>
    <message>
        <source>Classroom key: %1</source>
        <translation>Klíč učebny: %1</translation>
    </message>
    <message>
        <source>Classroom key: cannot be used: %1</source>
        <translation>Klíč učebny: nelze použít: %1</translation>
    </message>
</context>
</TS>
