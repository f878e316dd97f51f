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
    <name>TFAbout</name>
    <message>
        <source>About ...</source>
        <translation>O programu ...</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>Verze</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>TFCorvelaTeacher</name>
    <message>
        <source>Waiting for client connection ...</source>
        <translation>Čekám na připojení klienta ...</translation>
    </message>
    <message>
        <source>Unlock computer</source>
        <translation>Odemknout počítač</translation>
    </message>
    <message>
        <source>Lock computer</source>
        <translation>Zamknout počítač</translation>
    </message>
    <message>
        <source>Disable internet</source>
        <translation>Zakázat internet</translation>
    </message>
    <message>
        <source>Enable internet</source>
        <translation>Povolit internet</translation>
    </message>
    <message>
        <source>Safe web browser</source>
        <translation>Bezpečný prohlížeč</translation>
    </message>
    <message>
        <source>Select all</source>
        <translation>Vybrat vše</translation>
    </message>
    <message>
        <source>Select none</source>
        <translation>Zrušit výběr</translation>
    </message>
    <message>
        <source>Invert selection</source>
        <translation>Obrátit výběr</translation>
    </message>
    <message>
        <source>Control panel</source>
        <translation>Ovládací panel</translation>
    </message>
    <message>
        <source>Reboot</source>
        <translation>Restartovat</translation>
    </message>
    <message>
        <source>Shutdown</source>
        <translation>Vypnout</translation>
    </message>
    <message>
        <source>Wake up</source>
        <translation>Probudit</translation>
    </message>
    <message>
        <source>Sleep</source>
        <translation>Uspat</translation>
    </message>
    <message>
        <source>Logoff</source>
        <translation>Odhlásit</translation>
    </message>
    <message>
        <source>Remove computer</source>
        <translation>Odebrat počítač</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Jazyk</translation>
    </message>
    <message>
        <source>Remote desktop</source>
        <translation>Vzdálená plocha</translation>
    </message>
    <message>
        <source>Room overview</source>
        <translation>Přehled učebny</translation>
    </message>
    <message>
        <source>About ...</source>
        <translation>O programu ...</translation>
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
        <source>There is no selected computer</source>
        <translation>Není vybrán žádný počítač</translation>
    </message>
    <message>
        <source>Do you want to cancel &apos;Safe web browser&apos;?</source>
        <translation>Chcete zrušit „Bezpečný prohlížeč“?</translation>
    </message>
    <message>
        <source>Safe Web Browser</source>
        <translation>Bezpečný prohlížeč</translation>
    </message>
    <message>
        <source>Enter URL:</source>
        <translation>Zadejte adresu URL:</translation>
    </message>
    <message>
        <source>Do you want to reboot selected computers?</source>
        <translation>Chcete restartovat vybrané počítače?</translation>
    </message>
    <message>
        <source>Do you want to shutdown selected computers?</source>
        <translation>Chcete vypnout vybrané počítače?</translation>
    </message>
    <message>
        <source>Do you want to wake up selected computers?</source>
        <translation>Chcete probudit vybrané počítače?</translation>
    </message>
    <message>
        <source>Do you want to sleep selected computers?</source>
        <translation>Chcete uspat vybrané počítače?</translation>
    </message>
    <message>
        <source>Do you want to logoff and logon as a different user?</source>
        <translation>Chcete se odhlásit a přihlásit jako jiný uživatel?</translation>
    </message>
    <message>
        <source>Do you want to remove %1?</source>
        <translation>Chcete odebrat %1?</translation>
    </message>
    <message>
        <source>Offline</source>
        <translation>Odpojen</translation>
    </message>
    <message>
        <source>Locked</source>
        <translation>Zamčen</translation>
    </message>
    <message>
        <source>Unlocked, internet disabled</source>
        <translation>Odemčen, internet zakázán</translation>
    </message>
    <message>
        <source>Unlocked, internet enabled</source>
        <translation>Odemčen, internet povolen</translation>
    </message>
    <message>
        <source>Wayland session: cannot lock or show the screen</source>
        <translation>Relace Wayland: nelze zamknout ani zobrazit obrazovku</translation>
    </message>
    <message>
        <source>Internet disabled</source>
        <translation>Internet zakázán</translation>
    </message>
    <message>
        <source>Internet enabled</source>
        <translation>Internet povolen</translation>
    </message>
    <message>
        <source>These computers are in a Wayland session, where the screen cannot be locked: %1</source>
        <translation>Tyto počítače jsou v relaci Wayland, kde obrazovku nelze zamknout: %1</translation>
    </message>
    <message>
        <source>These computers are in a Wayland session, where no web page can be shown: %1</source>
        <translation>Tyto počítače jsou v relaci Wayland, kde nelze zobrazit webovou stránku: %1</translation>
    </message>
    <message>
        <source>%1 is in a Wayland session, where its screen cannot be shown.</source>
        <translation>%1 je v relaci Wayland, kde jeho obrazovku nelze zobrazit.</translation>
    </message>
    <message>
        <source>Show my screen</source>
        <translation>Ukázat moji obrazovku</translation>
    </message>
    <message>
        <source>Show your screen to the ticked computers</source>
        <translation>Ukázat vaši obrazovku zaškrtnutým počítačům</translation>
    </message>
    <message>
        <source>Show this student&apos;s screen</source>
        <translation>Ukázat obrazovku tohoto žáka</translation>
    </message>
    <message>
        <source>Show the screen of the computer in focus to the ticked computers</source>
        <translation>Ukázat obrazovku vybraného počítače zaškrtnutým počítačům</translation>
    </message>
    <message>
        <source>Stop showing</source>
        <translation>Přestat ukazovat</translation>
    </message>
    <message>
        <source>Stop showing a screen to the class</source>
        <translation>Přestat ukazovat obrazovku třídě</translation>
    </message>
    <message>
        <source>Show in a window</source>
        <translation>Ukazovat v okně</translation>
    </message>
    <message>
        <source>Students see the shown screen in a window they can move, instead of full screen with their keyboard and mouse held</source>
        <translation>Žáci vidí ukazovanou obrazovku v okně, se kterým mohou pohybovat, místo na celé obrazovce s blokovanou klávesnicí a myší</translation>
    </message>
    <message>
        <source>%1, watching the teacher&apos;s screen</source>
        <translation>%1, sleduje obrazovku učitele</translation>
    </message>
    <message>
        <source>%1, watching %2&apos;s screen</source>
        <translation>%1, sleduje obrazovku počítače %2</translation>
    </message>
    <message>
        <source>Click the computer whose screen the class should see first.</source>
        <translation>Nejprve klepněte na počítač, jehož obrazovku má třída vidět.</translation>
    </message>
    <message>
        <source>%1 is offline: its screen cannot be shown.</source>
        <translation>%1 je odpojen: jeho obrazovku nelze ukázat.</translation>
    </message>
    <message>
        <source>%1 does not stream its screen live, so the class cannot be shown it.</source>
        <translation>%1 nevysílá svou obrazovku živě, proto ji nelze třídě ukázat.</translation>
    </message>
    <message>
        <source>These computers cannot show a screen (an older version of the program, or a Wayland session): %1</source>
        <translation>Tyto počítače nemohou obrazovku ukázat (starší verze programu nebo relace Wayland): %1</translation>
    </message>
    <message>
        <source>No screen is being shown.</source>
        <translation>Žádná obrazovka se neukazuje.</translation>
    </message>
    <message>
        <source>Show my screen</source>
        <comment>tool button</comment>
        <translation>Ukázat obrazovku</translation>
    </message>
    <message>
        <source>not responding</source>
        <translation>neodpovídá</translation>
    </message>
    <message>
        <source>The lock screen cannot hold the keyboard and mouse</source>
        <translation>Zamykací obrazovka nedrží klávesnici a myš</translation>
    </message>
    <message>
        <source>The lock was closed by force %1 times</source>
        <translation>Zámek byl násilím zavřen %1krát</translation>
    </message>
    <message>
        <source>The computer list is full (%1 computers): new computers are not added</source>
        <translation>Seznam počítačů je plný (%1 počítačů): nové počítače se nepřidávají</translation>
    </message>
    <message>
        <source>%1 cannot be read: %2</source>
        <translation>%1 nelze přečíst: %2</translation>
    </message>
    <message>
        <source>The computer list cannot be saved to %1: %2</source>
        <translation>Seznam počítačů nelze uložit do %1: %2</translation>
    </message>
    <message>
        <source>The computer list cannot be saved: neither %1 nor %2 can be written. Changes last only until the console closes.</source>
        <translation>Seznam počítačů nelze uložit: do %1 ani do %2 nelze zapisovat. Změny platí jen do zavření konzole.</translation>
    </message>
    <message numerus="yes">
        <source>%1 holds %n line(s) that are not computer entries.</source>
        <translation>
            <numerusform>%1 obsahuje %n řádek, který není záznamem počítače.</numerusform>
            <numerusform>%1 obsahuje %n řádky, které nejsou záznamy počítačů.</numerusform>
            <numerusform>%1 obsahuje %n řádků, které nejsou záznamy počítačů.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>corvela::TFCorvelaTeacher</name>
    <message>
        <source>The classroom key %1 cannot be read, so no student computer can connect.

Ask the school&apos;s administrator to add your account to the group corvela-teachers, then log in again.</source>
        <translation>Klíč třídy %1 nelze přečíst, a tak se nemůže připojit žádný počítač studenta.

Požádejte správce školy, aby váš účet přidal do skupiny corvela-teachers, a pak se znovu přihlaste.</translation>
    </message>
    <message>
        <source>These computers do not hold this classroom&apos;s key. Install the key on them with: setup --install student --classroom-key FILE</source>
        <translation>Tyto počítače nemají klíč této třídy. Nainstalujte jim jej příkazem: setup --install student --classroom-key SOUBOR</translation>
    </message>
    <message>
        <source>%1 (another key)</source>
        <translation>%1 (jiný klíč)</translation>
    </message>
    <message>
        <source>%1 (%2, no key)</source>
        <translation>%1 (%2, bez klíče)</translation>
    </message>
    <message>
        <source>%1 (no key)</source>
        <translation>%1 (bez klíče)</translation>
    </message>
    <message>
        <source>Refused, without this classroom&apos;s key: %1</source>
        <translation>Odmítnuto, bez klíče této třídy: %1</translation>
    </message>
    <message>
        <source>Corvela - Teacher</source>
        <translation>Corvela - Učitel</translation>
    </message>
    <message>
        <source>The computer list could not be loaded.
%1

The console keeps the file as it is and does not save over it. Replace it with the list as it is now? (The old file is kept with the extension .bak.)</source>
        <translation>Seznam počítačů se nepodařilo načíst.
%1

Konzole soubor ponechá beze změny a nebude jej přepisovat. Nahradit jej současným seznamem? (Starý soubor zůstane s příponou .bak.)</translation>
    </message>
</context>
<context>
    <name>corvela::TFRoomOverview</name>
    <message>
        <source>Room overview</source>
        <translation>Přehled učebny</translation>
    </message>
</context>
<context>
    <name>TFRemoteDesktop</name>
    <message>
        <source>Remote desktop</source>
        <translation>Vzdálená plocha</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Zavřít</translation>
    </message>
</context>
<context>
    <name>corvela::TFRemoteDesktop</name>
    <message>
        <source>%1 - %2 - controlling</source>
        <translation>%1 - %2 - ovládání</translation>
    </message>
    <message>
        <source>%1 - %2</source>
        <translation>%1 - %2</translation>
    </message>
    <message>
        <source>Control</source>
        <translation>Ovládat</translation>
    </message>
    <message>
        <source>Control needs classroom mode: on the open link anyone on the network could pretend to be this console.</source>
        <translation>Ovládání vyžaduje režim učebny: na otevřeném spojení by se za tuto konzoli mohl vydávat kdokoli v síti.</translation>
    </message>
    <message>
        <source>This computer cannot be controlled: its agent does not stream its screen live.</source>
        <translation>Tento počítač nelze ovládat: jeho agent nevysílá obrazovku živě.</translation>
    </message>
    <message>
        <source>This computer cannot be controlled: it is offline.</source>
        <translation>Tento počítač nelze ovládat: je odpojen.</translation>
    </message>
    <message>
        <source>Watch only: give the keyboard and mouse back (%1)</source>
        <translation>Jen sledovat: vrátit klávesnici a myš (%1)</translation>
    </message>
    <message>
        <source>Control this computer&apos;s keyboard and mouse (%1)</source>
        <translation>Ovládat klávesnici a myš tohoto počítače (%1)</translation>
    </message>
</context>
</TS>
