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
    <name>TFAbout</name>
    <message>
        <source>About ...</source>
        <translation>Error&lt;/source&gt;
        &lt;translation&gt;Error&lt;/translation&gt;
    &lt;/message&gt;
    &lt;message&gt;
        &lt;source&gt;Information&lt;/source&gt;
        &lt;translation&gt;Information&lt;/translation&gt;
    &lt;/message&gt;
    &lt;message&gt;
        &lt;source&gt;Confirm&lt;/source&gt;
        &lt;translation&gt;Confirm&lt;/translation&gt;
    &lt;/message&gt;
&lt;/context&gt;
&lt;context&gt;
    &lt;name&gt;QPlatformTheme&lt;/name&gt;
    &lt;message&gt;
        &lt;source&gt;OK&lt;/source&gt;
        &lt;translation&gt;OK&lt;/translation&gt;
    &lt;/message&gt;
    &lt;message&gt;
        &lt;source&gt;&amp;Yes&lt;/source&gt;
        &lt;translation&gt;&amp;Yes&lt;/translation&gt;
    &lt;/message&gt;
    &lt;message&gt;
        &lt;source&gt;&amp;No&lt;/source&gt;
        &lt;translation&gt;&amp;No&lt;/translation&gt;
    &lt;/message&gt;
    &lt;message&gt;
        &lt;source&gt;Cancel&lt;/source&gt;
        &lt;translation&gt;Cancel&lt;/translation&gt;
    &lt;/message&gt;
&lt;/context&gt;
&lt;context&gt;
    &lt;name&gt;TFAbout&lt;/name&gt;
    &lt;message&gt;
        &lt;source&gt;About ...</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>Version</translation>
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
        <translation>Waiting for client connection ...</translation>
    </message>
    <message>
        <source>Unlock computer</source>
        <translation>Unlock computer</translation>
    </message>
    <message>
        <source>Lock computer</source>
        <translation>Lock computer</translation>
    </message>
    <message>
        <source>Disable internet</source>
        <translation>Disable internet</translation>
    </message>
    <message>
        <source>Enable internet</source>
        <translation>Enable internet</translation>
    </message>
    <message>
        <source>Safe web browser</source>
        <translation>Safe web browser</translation>
    </message>
    <message>
        <source>Select all</source>
        <translation>Select all</translation>
    </message>
    <message>
        <source>Select none</source>
        <translation>Select none</translation>
    </message>
    <message>
        <source>Invert selection</source>
        <translation>Invert selection</translation>
    </message>
    <message>
        <source>Control panel</source>
        <translation>Control panel</translation>
    </message>
    <message>
        <source>Reboot</source>
        <translation>Reboot</translation>
    </message>
    <message>
        <source>Shutdown</source>
        <translation>Shutdown</translation>
    </message>
    <message>
        <source>Wake up</source>
        <translation>Wake up</translation>
    </message>
    <message>
        <source>Sleep</source>
        <translation>Sleep</translation>
    </message>
    <message>
        <source>Logoff</source>
        <translation>Logoff</translation>
    </message>
    <message>
        <source>Remove computer</source>
        <translation>Remove computer</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Language</translation>
    </message>
    <message>
        <source>Remote desktop</source>
        <translation>Remote desktop</translation>
    </message>
    <message>
        <source>Room overview</source>
        <translation>Room overview</translation>
    </message>
    <message>
        <source>About ...</source>
        <translation>About ...</translation>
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
        <source>There is no selected computer</source>
        <translation>There is no selected computer</translation>
    </message>
    <message>
        <source>Do you want to cancel &apos;Safe web browser&apos;?</source>
        <translation>Do you want to cancel 'Safe web browser'?</translation>
    </message>
    <message>
        <source>Safe Web Browser</source>
        <translation>Safe Web Browser</translation>
    </message>
    <message>
        <source>Enter URL:</source>
        <translation>Enter URL:</translation>
    </message>
    <message>
        <source>Do you want to reboot selected computers?</source>
        <translation>Do you want to reboot selected computers?</translation>
    </message>
    <message>
        <source>Do you want to shutdown selected computers?</source>
        <translation>Do you want to shutdown selected computers?</translation>
    </message>
    <message>
        <source>Do you want to wake up selected computers?</source>
        <translation>Do you want to wake up selected computers?</translation>
    </message>
    <message>
        <source>Do you want to sleep selected computers?</source>
        <translation>Do you want to sleep selected computers?</translation>
    </message>
    <message>
        <source>Do you want to logoff and logon as a different user?</source>
        <translation>Do you want to logoff and logon as a different user?</translation>
    </message>
    <message>
        <source>Do you want to remove %1?</source>
        <translation>Do you want to remove %1?</translation>
    </message>
    <message>
        <source>Offline</source>
        <translation>Offline</translation>
    </message>
    <message>
        <source>Locked</source>
        <translation>Locked</translation>
    </message>
    <message>
        <source>Unlocked, internet disabled</source>
        <translation>Unlocked, internet disabled</translation>
    </message>
    <message>
        <source>Unlocked, internet enabled</source>
        <translation>Unlocked, internet enabled</translation>
    </message>
    <message>
        <source>Wayland session: cannot lock or show the screen</source>
        <translation>Wayland session: cannot lock or show the screen</translation>
    </message>
    <message>
        <source>Internet disabled</source>
        <translation>Internet disabled</translation>
    </message>
    <message>
        <source>Internet enabled</source>
        <translation>Internet enabled</translation>
    </message>
    <message>
        <source>These computers are in a Wayland session, where the screen cannot be locked: %1</source>
        <translation>These computers are in a Wayland session, where the screen cannot be locked: %1</translation>
    </message>
    <message>
        <source>These computers are in a Wayland session, where no web page can be shown: %1</source>
        <translation>These computers are in a Wayland session, where no web page can be shown: %1</translation>
    </message>
    <message>
        <source>%1 is in a Wayland session, where its screen cannot be shown.</source>
        <translation>%1 is in a Wayland session, where its screen cannot be shown.</translation>
    </message>
    <message>
        <source>Show my screen</source>
        <translation>Show my screen</translation>
    </message>
    <message>
        <source>Show your screen to the ticked computers</source>
        <translation>Show your screen to the ticked computers</translation>
    </message>
    <message>
        <source>Show this student&apos;s screen</source>
        <translation>Show this student&apos;s screen</translation>
    </message>
    <message>
        <source>Show the screen of the computer in focus to the ticked computers</source>
        <translation>Show the screen of the computer in focus to the ticked computers</translation>
    </message>
    <message>
        <source>Stop showing</source>
        <translation>Stop showing</translation>
    </message>
    <message>
        <source>Stop showing a screen to the class</source>
        <translation>Stop showing a screen to the class</translation>
    </message>
    <message>
        <source>Show in a window</source>
        <translation>Show in a window</translation>
    </message>
    <message>
        <source>Students see the shown screen in a window they can move, instead of full screen with their keyboard and mouse held</source>
        <translation>Students see the shown screen in a window they can move, instead of full screen with their keyboard and mouse held</translation>
    </message>
    <message>
        <source>%1, watching the teacher&apos;s screen</source>
        <translation>%1, watching the teacher&apos;s screen</translation>
    </message>
    <message>
        <source>%1, watching %2&apos;s screen</source>
        <translation>%1, watching %2&apos;s screen</translation>
    </message>
    <message>
        <source>Click the computer whose screen the class should see first.</source>
        <translation>Click the computer whose screen the class should see first.</translation>
    </message>
    <message>
        <source>%1 is offline: its screen cannot be shown.</source>
        <translation>%1 is offline: its screen cannot be shown.</translation>
    </message>
    <message>
        <source>%1 does not stream its screen live, so the class cannot be shown it.</source>
        <translation>%1 does not stream its screen live, so the class cannot be shown it.</translation>
    </message>
    <message>
        <source>These computers cannot show a screen (an older version of the program, or a Wayland session): %1</source>
        <translation>These computers cannot show a screen (an older version of the program, or a Wayland session): %1</translation>
    </message>
    <message>
        <source>No screen is being shown.</source>
        <translation>No screen is being shown.</translation>
    </message>
    <message>
        <source>Show my screen</source>
        <comment>tool button</comment>
        <translation>Show my screen</translation>
    </message>
    <message>
        <source>not responding</source>
        <translation>not responding</translation>
    </message>
    <message>
        <source>The lock screen cannot hold the keyboard and mouse</source>
        <translation>The lock screen cannot hold the keyboard and mouse</translation>
    </message>
    <message>
        <source>The lock was closed by force %1 times</source>
        <translation>The lock was closed by force %1 times</translation>
    </message>
    <message>
        <source>The computer list is full (%1 computers): new computers are not added</source>
        <translation>The computer list is full (%1 computers): new computers are not added</translation>
    </message>
    <message>
        <source>%1 cannot be read: %2</source>
        <translation>%1 cannot be read: %2</translation>
    </message>
    <message>
        <source>The computer list cannot be saved to %1: %2</source>
        <translation>The computer list cannot be saved to %1: %2</translation>
    </message>
    <message>
        <source>The computer list cannot be saved: neither %1 nor %2 can be written. Changes last only until the console closes.</source>
        <translation>The computer list cannot be saved: neither %1 nor %2 can be written. Changes last only until the console closes.</translation>
    </message>
    <message numerus="yes">
        <source>%1 holds %n line(s) that are not computer entries.</source>
        <translation>
            <numerusform>%1 holds %n line that is not a computer entry.</numerusform>
            <numerusform>%1 holds %n lines that are not computer entries.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>corvela::TFCorvelaTeacher</name>
    <message>
        <source>The classroom key %1 cannot be read, so no student computer can connect.

Ask the school&apos;s administrator to add your account to the group corvela-teachers, then log in again.</source>
        <translation>The classroom key %1 cannot be read, so no student computer can connect.

Ask the school&apos;s administrator to add your account to the group corvela-teachers, then log in again.</translation>
    </message>
    <message>
        <source>These computers do not hold this classroom&apos;s key. Install the key on them with: setup --install student --classroom-key FILE</source>
        <translation>These computers do not hold this classroom&apos;s key. Install the key on them with: setup --install student --classroom-key FILE</translation>
    </message>
    <message>
        <source>%1 (another key)</source>
        <translation>%1 (another key)</translation>
    </message>
    <message>
        <source>%1 (%2, no key)</source>
        <translation>%1 (%2, no key)</translation>
    </message>
    <message>
        <source>%1 (no key)</source>
        <translation>%1 (no key)</translation>
    </message>
    <message>
        <source>Refused, without this classroom&apos;s key: %1</source>
        <translation>Refused, without this classroom&apos;s key: %1</translation>
    </message>
    <message>
        <source>Corvela - Teacher</source>
        <translation>Corvela - Teacher</translation>
    </message>
    <message>
        <source>The computer list could not be loaded.
%1

The console keeps the file as it is and does not save over it. Replace it with the list as it is now? (The old file is kept with the extension .bak.)</source>
        <translation>The computer list could not be loaded.
%1

The console keeps the file as it is and does not save over it. Replace it with the list as it is now? (The old file is kept with the extension .bak.)</translation>
    </message>
</context>
<context>
    <name>corvela::TFRoomOverview</name>
    <message>
        <source>Room overview</source>
        <translation>Room overview</translation>
    </message>
</context>
<context>
    <name>TFRemoteDesktop</name>
    <message>
        <source>Remote desktop</source>
        <translation>Remote desktop</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Close</translation>
    </message>
</context>
<context>
    <name>corvela::TFRemoteDesktop</name>
    <message>
        <source>%1 - %2 - controlling</source>
        <translation>%1 - %2 - controlling</translation>
    </message>
    <message>
        <source>%1 - %2</source>
        <translation>%1 - %2</translation>
    </message>
    <message>
        <source>Control</source>
        <translation>Control</translation>
    </message>
    <message>
        <source>Control needs classroom mode: on the open link anyone on the network could pretend to be this console.</source>
        <translation>Control needs classroom mode: on the open link anyone on the network could pretend to be this console.</translation>
    </message>
    <message>
        <source>This computer cannot be controlled: its agent does not stream its screen live.</source>
        <translation>This computer cannot be controlled: its agent does not stream its screen live.</translation>
    </message>
    <message>
        <source>This computer cannot be controlled: it is offline.</source>
        <translation>This computer cannot be controlled: it is offline.</translation>
    </message>
    <message>
        <source>Watch only: give the keyboard and mouse back (%1)</source>
        <translation>Watch only: give the keyboard and mouse back (%1)</translation>
    </message>
    <message>
        <source>Control this computer&apos;s keyboard and mouse (%1)</source>
        <translation>Control this computer&apos;s keyboard and mouse (%1)</translation>
    </message>
</context>
</TS>
