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
    <name>SetupActions</name>
    <message>
        <source>Error writing to system registry</source>
        <translation>Error writing to system registry</translation>
    </message>
    <message>
        <source>Error writing to disk %1</source>
        <translation>Error writing to disk %1</translation>
    </message>
    <message>
        <source>Installation completed

If you use a firewall, do not forget allow communication on port %1 (TCP+UDP)

</source>
        <translation>Installation completed

If you use a firewall, do not forget allow communication on port %1 (TCP+UDP)

</translation>
    </message>
    <message>
        <source>You must have a NON-ADMINISTRATOR user account for using of the software

</source>
        <translation>You must have a NON-ADMINISTRATOR user account for using of the software

</translation>
    </message>
    <message>
        <source>Reboot the computer now?</source>
        <translation>Reboot the computer now?</translation>
    </message>
    <message>
        <source>Uninstallation completed</source>
        <translation>Uninstallation completed</translation>
    </message>
    <message>
        <source>The file %1 is not a classroom key. Use a copy of the file %2 of the teacher's computer.</source>
        <translation>The file %1 is not a classroom key. Use a copy of the file %2 of the teacher's computer.</translation>
    </message>
    <message>
        <source>The classroom key file %1 does not exist.</source>
        <translation>The classroom key file %1 does not exist.</translation>
    </message>
    <message>
        <source>The file %1 is not a classroom key and was left as it is. Replace it with the classroom's key, or remove it and run the setup again.</source>
        <translation>The file %1 is not a classroom key and was left as it is. Replace it with the classroom's key, or remove it and run the setup again.</translation>
    </message>
    <message>
        <source>The classroom key %1 could not be given to the group %2: until it is, only root can read it.</source>
        <translation>The classroom key %1 could not be given to the group %2: until it is, only root can read it.</translation>
    </message>
    <message>
        <source>The classroom key is in %1. Only members of the group %2 can read it: add each teacher with &quot;adduser NAME %2&quot;; a teacher must log in again after being added.</source>
        <translation>The classroom key is in %1. Only members of the group %2 can read it: add each teacher with &quot;adduser NAME %2&quot;; a teacher must log in again after being added.</translation>
    </message>
    <message>
        <source>%1 has been added already and must log in again as well.</source>
        <translation>%1 has been added already and must log in again as well.</translation>
    </message>
    <message>
        <source>Each student computer needs a copy of this file: install the student side with &quot;setup --install student --classroom-key FILE&quot;, or choose the file in the setup wizard, on its page &quot;Default state of the student computer&quot;.</source>
        <translation>Each student computer needs a copy of this file: install the student side with &quot;setup --install student --classroom-key FILE&quot;, or choose the file in the setup wizard, on its page &quot;Default state of the student computer&quot;.</translation>
    </message>
    <message>
        <source>Carry the file safely, on a USB stick: never by e-mail or in a shared folder that students can read. Whoever has it can take part in the classroom.</source>
        <translation>Carry the file safely, on a USB stick: never by e-mail or in a shared folder that students can read. Whoever has it can take part in the classroom.</translation>
    </message>
    <message>
        <source>Corvela was installed from a Debian package: install, change or remove it with apt (for example: sudo apt remove %1).</source>
        <translation>Corvela was installed from a Debian package: install, change or remove it with apt (for example: sudo apt remove %1).</translation>
    </message>
    <message>
        <source>The value &quot;%1&quot; in %2 cannot be used: write a number from 0 to %3 as dword:XXXXXXXX, in hexadecimal digits as in every .reg file (dword:0000000c is 12).</source>
        <translation>The value &quot;%1&quot; in %2 cannot be used: write a number from 0 to %3 as dword:XXXXXXXX, in hexadecimal digits as in every .reg file (dword:0000000c is 12).</translation>
    </message>
    <message>
        <source>The file %1 is not a classroom key (%2). Replace it with the classroom's key, or remove it, and run the setup again.</source>
        <translation>The file %1 is not a classroom key (%2). Replace it with the classroom's key, or remove it, and run the setup again.</translation>
    </message>
</context>
<context>
    <name>TFMain</name>
    <message>
        <source>Corvela setup</source>
        <translation>Corvela setup</translation>
    </message>
    <message>
        <source>English</source>
        <translation>English</translation>
    </message>
    <message>
        <source>Czech</source>
        <translation>Czech</translation>
    </message>
    <message>
        <source>Install Corvela - Student</source>
        <translation>Install Corvela - Student</translation>
    </message>
    <message>
        <source>Install Corvela - Teacher</source>
        <translation>Install Corvela - Teacher</translation>
    </message>
    <message>
        <source>Uninstall Corvela</source>
        <translation>Uninstall Corvela</translation>
    </message>
    <message>
        <source>We have more than one computer classroom</source>
        <translation>We have more than one computer classroom</translation>
    </message>
    <message>
        <source>This is classroom number:</source>
        <translation>This is classroom number:</translation>
    </message>
    <message>
        <source>(1-99)</source>
        <translation>(1-99)</translation>
    </message>
    <message>
        <source> Current status </source>
        <translation> Current status </translation>
    </message>
    <message>
        <source>I accept the terms in the license agreement</source>
        <translation>I accept the terms in the license agreement</translation>
    </message>
    <message>
        <source>I do not accept the terms in the license agreement</source>
        <translation>I do not accept the terms in the license agreement</translation>
    </message>
    <message>
        <source> Corvela Student - Default state after start of computer </source>
        <translation> Corvela Student - Default state after start of computer </translation>
    </message>
    <message>
        <source>The computer is locked</source>
        <translation>The computer is locked</translation>
    </message>
    <message>
        <source>The computer is unlocked, browsing on the internet is enabled</source>
        <translation>The computer is unlocked, browsing on the internet is enabled</translation>
    </message>
    <message>
        <source>The computer is unlocked, browsing on the internet is disabled</source>
        <translation>The computer is unlocked, browsing on the internet is disabled</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>&lt; Back</source>
        <translation>&lt; Back</translation>
    </message>
    <message>
        <source>Next &gt;</source>
        <translation>Next &gt;</translation>
    </message>
    <message>
        <source>Finish</source>
        <translation>Finish</translation>
    </message>
    <message>
        <source>Do you want to terminate the setup</source>
        <translation>Do you want to terminate the setup</translation>
    </message>
    <message>
        <source>%1 (version %2)</source>
        <translation>%1 (version %2)</translation>
    </message>
    <message>
        <source>Installed Corvela - Teacher (version %1)</source>
        <translation>Installed Corvela - Teacher (version %1)</translation>
    </message>
    <message>
        <source>Installed Corvela - Student (version %1)</source>
        <translation>Installed Corvela - Student (version %1)</translation>
    </message>
    <message>
        <source>Select language</source>
        <translation>Select language</translation>
    </message>
    <message>
        <source>Select installation type</source>
        <translation>Select installation type</translation>
    </message>
    <message>
        <source>Please read the following license agreement carefully</source>
        <translation>Please read the following license agreement carefully</translation>
    </message>
    <message>
        <source>Default state of the student computer</source>
        <translation>Default state of the student computer</translation>
    </message>
    <message>
        <source>To install/uninstall Corvela you must have administrators rights
Logoff and logon as an administrator and run the setup again

The setup will be terminated now</source>
        <translation>To install/uninstall Corvela you must have administrators rights
Logoff and logon as an administrator and run the setup again

The setup will be terminated now</translation>
    </message>
    <message>
        <source>Classroom number must greater than 0</source>
        <translation>Classroom number must greater than 0</translation>
    </message>
    <message>
        <source>The login screen will start X11 sessions: the lock cannot hold a Wayland session.</source>
        <translation>The login screen will start X11 sessions: the lock cannot hold a Wayland session.</translation>
    </message>
    <message>
        <source>Classroom key file:</source>
        <translation>Classroom key file:</translation>
    </message>
    <message>
        <source>optional</source>
        <translation>optional</translation>
    </message>
    <message>
        <source>Browse...</source>
        <translation>Browse...</translation>
    </message>
    <message>
        <source>Classroom key file</source>
        <translation>Classroom key file</translation>
    </message>
    <message>
        <source>Classroom key (*.key);;All files (*)</source>
        <translation>Classroom key (*.key);;All files (*)</translation>
    </message>
</context>
<context>
    <name>UnattendedSetup</name>
    <message>
        <source>Choose one of --install, --uninstall and --status.</source>
        <translation>Choose one of --install, --uninstall and --status.</translation>
    </message>
    <message>
        <source>--install takes student or teacher.</source>
        <translation>--install takes student or teacher.</translation>
    </message>
    <message>
        <source>--classroom takes a number from 0 (one classroom) to 99.</source>
        <translation>--classroom takes a number from 0 (one classroom) to 99.</translation>
    </message>
    <message>
        <source>--default takes 0 (unlocked), 1 (unlocked, internet disabled) or 2 (locked).</source>
        <translation>--default takes 0 (unlocked), 1 (unlocked, internet disabled) or 2 (locked).</translation>
    </message>
    <message>
        <source>--language takes enu or csy.</source>
        <translation>--language takes enu or csy.</translation>
    </message>
    <message>
        <source>Unknown option %1.</source>
        <translation>Unknown option %1.</translation>
    </message>
    <message>
        <source>%1 takes no further options.</source>
        <translation>%1 takes no further options.</translation>
    </message>
    <message>
        <source>--uninstall takes only --yes.</source>
        <translation>--uninstall takes only --yes.</translation>
    </message>
    <message>
        <source>--default is for the student side only.</source>
        <translation>--default is for the student side only.</translation>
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
        <translation>Usage:
  setup                 the setup wizard
  setup --install student|teacher [--classroom N] [--default 0|1|2]
        [--language enu|csy] [--classroom-key FILE] [--reboot] --yes
  setup --uninstall --yes
  setup --status
Options left out keep what this computer has. --classroom-key FILE
(student side) installs the classroom key made by the teacher's
computer's setup.</translation>
    </message>
    <message>
        <source>Corvela is not installed.</source>
        <translation>Corvela is not installed.</translation>
    </message>
    <message>
        <source>Classroom: %1 (port %2)</source>
        <translation>Classroom: %1 (port %2)</translation>
    </message>
    <message>
        <source>Default state: %1</source>
        <translation>Default state: %1</translation>
    </message>
    <message>
        <source>This folder holds no package to install.</source>
        <translation>This folder holds no package to install.</translation>
    </message>
    <message>
        <source>Package: version %1 (%2)</source>
        <translation>Package: version %1 (%2)</translation>
    </message>
    <message>
        <source>This folder holds no package of that side to install.</source>
        <translation>This folder holds no package of that side to install.</translation>
    </message>
    <message>
        <source>Nothing was changed: add --yes to go ahead.</source>
        <translation>Nothing was changed: add --yes to go ahead.</translation>
    </message>
    <message>
        <source>--classroom-key takes the file of the classroom key.</source>
        <translation>--classroom-key takes the file of the classroom key.</translation>
    </message>
    <message>
        <source>--classroom-key is for the student side only.</source>
        <translation>--classroom-key is for the student side only.</translation>
    </message>
    <message>
        <source>Classroom key: none</source>
        <translation>Classroom key: none</translation>
    </message>
    <message>
        <source>Classroom key: %1</source>
        <translation>Classroom key: %1</translation>
    </message>
    <message>
        <source>Classroom key: cannot be used: %1</source>
        <translation>Classroom key: cannot be used: %1</translation>
    </message>
</context>
</TS>
