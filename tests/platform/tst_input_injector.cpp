// The teacher's input played into an X server of the test's own: text typed by keysym comes
// out of a real xterm the same under an English and a Czech keymap, Czech also as the second
// group (keysyms on the student's keys with Shift put around them or let go, the others on
// spare key codes that are given back); Shift and Caps Lock on the student's side are
// respected; the pointer and the buttons reach a window; what was pressed is let go, whatever
// the keymap became; and a server that goes away, or has no XTEST, leaves calls failing.

#include "platform/desktop/input_injector.h"
#include "tests/support/virtual_display.h"
#include "tests/support/xcb_windows.h"

#include <QFile>
#include <QHash>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>

#define XK_MISCELLANY
#define XK_XKB_KEYS
#define XK_LATIN1
#define XK_LATIN2
#include <X11/keysymdef.h>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;
using namespace corvela;
using corvela::testing::XcbReply;

namespace {

// The keysym of a character: X's own Latin-2 names for the Czech letters (the Czech keymap has
// them on its keys under those), the Latin-1 ones, and Unicode keysyms for the rest.
quint32 KeysymOf(char32_t c)
{
    static const QHash<char32_t, quint32> latin2{
        {U'ě', XK_ecaron}, {U'š', XK_scaron}, {U'č', XK_ccaron}, {U'ř', XK_rcaron},
        {U'ž', XK_zcaron}, {U'ů', XK_uring},  {U'Ě', XK_Ecaron}, {U'Š', XK_Scaron},
        {U'Č', XK_Ccaron}, {U'Ř', XK_Rcaron}, {U'Ž', XK_Zcaron},
    };
    if (c < 0x100)
        return c;
    return latin2.value(c, 0x01000000 + c);
}

// The text and Return, key by key.
bool Type(InputInjector &injector, const QString &text)
{
    for (const uint c : text.toUcs4()) {
        if (!injector.key(KeysymOf(c), true) || !injector.key(KeysymOf(c), false))
            return false;
    }
    return injector.key(XK_Return, true) && injector.key(XK_Return, false);
}

// The whole core keymap.
std::vector<xcb_keysym_t> Keymap(xcb_connection_t *c)
{
    const xcb_setup_t *setup = xcb_get_setup(c);
    XcbReply reply(xcb_get_keyboard_mapping_reply(
        c,
        xcb_get_keyboard_mapping(c, setup->min_keycode,
                                 uint8_t(setup->max_keycode - setup->min_keycode + 1)),
        nullptr));
    if (!reply)
        return {};
    const xcb_keysym_t *keysyms = xcb_get_keyboard_mapping_keysyms(reply.data);
    return {keysyms, keysyms + xcb_get_keyboard_mapping_keysyms_length(reply.data)};
}

// The modifiers and buttons held (the pointer's mask).
uint16_t Held(xcb_connection_t *c, xcb_window_t root)
{
    XcbReply reply(xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr));
    return reply ? reply->mask : 0xffff;
}

QList<int> KeysDown(xcb_connection_t *c)
{
    QList<int> down;
    XcbReply reply(xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr));
    for (int keycode = 0; reply && keycode < 256; ++keycode) {
        if (reply->keys[keycode / 8] & (1 << (keycode % 8)))
            down.append(keycode);
    }
    return down;
}

// An xterm that writes the lines typed into it to a file, with the keyboard's focus.
class Xterm
{
public:
    Xterm(const QString &display, xcb_connection_t *c, xcb_window_t root)
        : m_file(m_dir.filePath(u"typed"_s))
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"LC_ALL"_s, u"C.UTF-8"_s);
        m_process.setProcessEnvironment(environment);
        m_process.start(u"xterm"_s,
                        {u"-display"_s, display, u"-u8"_s, u"-e"_s, u"sh"_s, u"-c"_s,
                         u"stty -echo; echo ready > \"$0\"; exec cat >> \"$0\""_s, m_file});
        // Its own window (one of an xterm before may not be gone yet), by its process id.
        XcbReply atom(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 11, "_NET_WM_PID"), nullptr));
        if (!atom)
            return;
        xcb_window_t window = XCB_WINDOW_NONE;
        const auto shown = [&] {
            for (const testing::TopLevelWindow &w : testing::TopLevelWindows(c, root)) {
                XcbReply pid(xcb_get_property_reply(
                    c, xcb_get_property(c, 0, w.id, atom->atom, XCB_ATOM_CARDINAL, 0, 1), nullptr));
                if (w.viewable && pid && xcb_get_property_value_length(pid.data) == 4 &&
                    *static_cast<const uint32_t *>(xcb_get_property_value(pid.data)) ==
                        uint32_t(m_process.processId()))
                    window = w.id;
            }
            return window != XCB_WINDOW_NONE;
        };
        if (!QTest::qWaitFor(shown, 20000))
            return;
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        // Keys typed before its terminal is set up would be lost.
        m_ready = QTest::qWaitFor([&] { return ReadAll(m_file).startsWith(kReady); }, 20000);
    }
    ~Xterm()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
    }

    bool isReady() const { return m_ready; }
    // The line typed, without its line end; what came, marked, when it does not end.
    QString line() const
    {
        QByteArray text;
        if (!QTest::qWaitFor([&] { return (text = typed()).contains('\n'); }, 10000))
            return QString::fromUtf8(text) + u"<no line end>"_s;
        return QString::fromUtf8(text.left(text.indexOf('\n')));
    }

private:
    static constexpr QByteArrayView kReady = "ready\n";

    static QByteArray ReadAll(const QString &name)
    {
        QFile file(name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // What came after the shell said it is ready.
    QByteArray typed() const { return ReadAll(m_file).mid(kReady.size()); }

    QTemporaryDir m_dir;
    QString m_file;
    QProcess m_process;
    bool m_ready = false;
};

} // namespace

class TestInputInjector : public QObject
{
    Q_OBJECT

    std::unique_ptr<testing::XServer> m_server;
    // The test's own connection; it also keeps the server from resetting (and forgetting the
    // keymap set) when no other client is left.
    xcb_connection_t *m_x = nullptr;
    xcb_window_t m_root = XCB_WINDOW_NONE;
    // One for all the cases: it follows the keymap changes between them.
    std::unique_ptr<InputInjector> m_injector;

    // A layout (or several, one a group) and an option, no other options.
    bool setKeymap(const QString &layout, const QString &option = {})
    {
        QStringList arguments{u"-display"_s, m_server->name(), u"-layout"_s,
                              layout,        u"-option"_s,     QString()};
        if (!option.isEmpty())
            arguments << u"-option"_s << option;
        QProcess process;
        process.start(u"setxkbmap"_s, arguments);
        return process.waitForFinished(20000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }

private slots:
    void initTestCase()
    {
        m_server = testing::StartXServer(
            {u"Xvfb"_s, u"-screen"_s, u"0"_s, u"1024x768x24"_s, u"-nocursor"_s});
        QVERIFY(m_server);
        m_x = xcb_connect(m_server->name().toLocal8Bit().constData(), nullptr);
        QVERIFY(!xcb_connection_has_error(m_x));
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_x)).data->root;
        m_injector = InputInjector::create(m_server->name());
        QVERIFY2(m_injector->isValid(), qPrintable(m_injector->errorText()));
    }

    void cleanupTestCase()
    {
        m_injector.reset();
        if (m_x)
            xcb_disconnect(m_x);
    }

    void textComesOutTheSameUnderEveryKeymap_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<bool>("secondGroup");
        QTest::newRow("English") << u"us"_s << false;
        // Digits on Shift, ě/š/č on the top row, @#$&* not on levels 1 and 2 (spare key codes).
        QTest::newRow("Czech") << u"cz"_s << false;
        // The same, in the core keymap's third and fourth columns.
        QTest::newRow("Czech as the second group") << u"us,cz"_s << true;
    }
    void textComesOutTheSameUnderEveryKeymap()
    {
        QFETCH(QString, layout);
        QFETCH(bool, secondGroup);
        QVERIFY(setKeymap(layout, secondGroup ? u"grp:caps_toggle"_s : QString()));
        // The student switches to the second group (and back at the end).
        const std::unique_ptr<InputInjector> student = InputInjector::create(m_server->name());
        const auto nextGroup = [&] {
            return student->key(XK_ISO_Next_Group, true) && student->key(XK_ISO_Next_Group, false);
        };
        const auto firstGroup = qScopeGuard([&] {
            if (secondGroup)
                static_cast<void>(nextGroup());
        });
        if (secondGroup) {
            QVERIFY(nextGroup());
            QCOMPARE(Held(m_x, m_root), uint16_t(1 << 13)); // group 2, no modifiers
        }
        const std::vector<xcb_keysym_t> before = Keymap(m_x);
        Xterm xterm(m_server->name(), m_x, m_root);
        QVERIFY(xterm.isReady());

        const QString text = u"Hello World 0123456789 @#$&*()+=?/%! ěščřžýáíéůú ŽŠČŘĚ €"_s;
        QVERIFY2(Type(*m_injector, text), qPrintable(m_injector->errorText()));
        QCOMPARE(xterm.line(), text);
        // Spare key codes given back once every client may have read their presses.
        QVERIFY(QTest::qWaitFor([&] { return Keymap(m_x) == before; }));
    }

    void shiftAndCapsLockOfTheStudentAreRespected_data()
    {
        QTest::addColumn<quint32>("modifier");
        QTest::addColumn<bool>("locks");
        QTest::newRow("nothing held") << quint32(0) << false;
        QTest::newRow("Shift held") << quint32(XK_Shift_L) << false;
        QTest::newRow("Caps Lock on") << quint32(XK_Caps_Lock) << true;
    }
    void shiftAndCapsLockOfTheStudentAreRespected()
    {
        QFETCH(quint32, modifier);
        QFETCH(bool, locks);
        QVERIFY(setKeymap(u"us"_s));
        Xterm xterm(m_server->name(), m_x, m_root);
        QVERIFY(xterm.isReady());
        // The student's keyboard, as far as XTEST can be one: Shift held, or Caps Lock
        // pressed once (and once more at the end).
        const std::unique_ptr<InputInjector> student = InputInjector::create(m_server->name());
        const auto unlock = qScopeGuard([&] {
            if (locks)
                static_cast<void>(student->key(modifier, true) && student->key(modifier, false));
        });
        if (modifier) {
            QVERIFY(student->key(modifier, true));
            if (locks)
                QVERIFY(student->key(modifier, false));
            QVERIFY(Held(m_x, m_root) != 0);
        }
        const uint16_t held = Held(m_x, m_root);
        const std::vector<xcb_keysym_t> before = Keymap(m_x);

        QVERIFY2(Type(*m_injector, u"aA1!"_s), qPrintable(m_injector->errorText()));
        QCOMPARE(xterm.line(), u"aA1!"_s);
        // Shift as the student left it, and no spare key code needed.
        QCOMPARE(Held(m_x, m_root), held);
        QVERIFY(Keymap(m_x) == before);
    }

    void pointerAndButtonsReachWindows()
    {
        const xcb_window_t window = xcb_generate_id(m_x);
        const uint32_t values[] = {1, XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                          XCB_EVENT_MASK_POINTER_MOTION |
                                          XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        xcb_create_window(m_x, XCB_COPY_FROM_PARENT, window, m_root, 0, 0, 1024, 768, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        xcb_map_window(m_x, window);
        xcb_flush(m_x);
        const auto destroy = qScopeGuard([&] {
            xcb_destroy_window(m_x, window);
            xcb_flush(m_x);
        });
        QStringList seen;
        const auto read = [&] {
            while (xcb_generic_event_t *event = xcb_poll_for_event(m_x)) {
                const auto *e = reinterpret_cast<const xcb_button_press_event_t *>(event);
                switch (event->response_type & 0x7f) {
                case XCB_MAP_NOTIFY:
                    seen << u"mapped"_s;
                    break;
                case XCB_MOTION_NOTIFY:
                    seen << u"motion %1,%2"_s.arg(e->event_x).arg(e->event_y);
                    break;
                case XCB_BUTTON_PRESS:
                case XCB_BUTTON_RELEASE:
                    seen << u"%1 %2 %3,%4"_s
                                .arg((event->response_type & 0x7f) == XCB_BUTTON_PRESS
                                         ? u"press"_s
                                         : u"release"_s)
                                .arg(e->detail)
                                .arg(e->event_x)
                                .arg(e->event_y);
                    break;
                }
                std::free(event);
            }
        };
        // The next count events (fewer when they do not come).
        const auto next = [&](qsizetype count) {
            static_cast<void>(QTest::qWaitFor([&] {
                read();
                return seen.size() >= count;
            }));
            return std::exchange(seen, {});
        };
        QCOMPARE(next(1), QStringList{u"mapped"_s});

        QVERIFY(m_injector->movePointer(QPoint(100, 200)));
        QCOMPARE(next(1), QStringList{u"motion 100,200"_s});
        for (const int button : {1, 3, 4}) {
            QVERIFY(m_injector->button(button, true));
            QVERIFY(m_injector->button(button, false));
        }
        const QStringList clicks{u"press 1 100,200"_s, u"release 1 100,200"_s,
                                 u"press 3 100,200"_s, u"release 3 100,200"_s,
                                 u"press 4 100,200"_s, u"release 4 100,200"_s};
        QCOMPARE(next(clicks.size()), clicks);
        // Off the screen: to its edge.
        QVERIFY(m_injector->movePointer(QPoint(5000, -20)));
        QCOMPARE(next(1), QStringList{u"motion 1023,0"_s});

        for (const int button : {0, 8, -1}) {
            QVERIFY(!m_injector->button(button, true));
            QVERIFY(!m_injector->errorText().isEmpty());
        }
        QVERIFY(m_injector->isValid());
    }

    void whatWasPressedIsLetGo()
    {
        QVERIFY(setKeymap(u"us"_s));
        const std::vector<xcb_keysym_t> before = Keymap(m_x);
        QVERIFY(KeysDown(m_x).isEmpty());

        // Let go of by the key its press used, though q is elsewhere on the French keyboard.
        QVERIFY(m_injector->key(XK_q, true));
        const QList<int> q = KeysDown(m_x);
        QCOMPARE(q.size(), 1);
        QVERIFY(setKeymap(u"fr"_s));
        QVERIFY(m_injector->key(XK_q, false));
        QCOMPARE(KeysDown(m_x), QList<int>());

        // A modifier, a key on a spare key code and a button, all let go of at once.
        QVERIFY(setKeymap(u"us"_s));
        QVERIFY(m_injector->key(XK_Control_L, true));
        QVERIFY(m_injector->key(0x010020ac, true)); // €, on no key of the English keymap
        QVERIFY(m_injector->button(1, true));
        QCOMPARE(KeysDown(m_x).size(), 2);
        QVERIFY(Held(m_x, m_root) & XCB_KEY_BUT_MASK_CONTROL);
        QVERIFY(Held(m_x, m_root) & XCB_KEY_BUT_MASK_BUTTON_1);
        QVERIFY(Keymap(m_x) != before);
        m_injector->releaseAll();
        QCOMPARE(KeysDown(m_x), QList<int>());
        QCOMPARE(Held(m_x, m_root), uint16_t(0));
        QVERIFY(Keymap(m_x) == before);
        QVERIFY(m_injector->isValid());
    }

    void serverGoneOrWithoutXtest()
    {
        auto server = testing::StartXServer({u"Xvfb"_s, u"-screen"_s, u"0"_s, u"640x480x24"_s});
        QVERIFY(server);
        const std::unique_ptr<InputInjector> injector = InputInjector::create(server->name());
        QVERIFY2(injector->isValid(), qPrintable(injector->errorText()));
        QVERIFY(injector->key(XK_a, true));
        QVERIFY(injector->button(1, true));

        server.reset();
        QVERIFY(QTest::qWaitFor([&] { return !injector->movePointer(QPoint(1, 1)); }));
        QVERIFY(!injector->isValid());
        QVERIFY(!injector->errorText().isEmpty());
        QVERIFY(!injector->key(XK_a, false));
        QVERIFY(!injector->button(1, false));
        injector->releaseAll();

        // A server without XTEST: nothing to play input through.
        const auto plain = testing::StartXServer({u"Xvfb"_s, u"-extension"_s, u"XTEST"_s});
        QVERIFY(plain);
        const std::unique_ptr<InputInjector> none = InputInjector::create(plain->name());
        QVERIFY(!none->isValid());
        QVERIFY2(none->errorText().contains(u"XTEST"_s), qPrintable(none->errorText()));
        QVERIFY(!none->key(XK_a, true));
        QVERIFY(!none->movePointer(QPoint(1, 1)));
    }
};

QTEST_GUILESS_MAIN(TestInputInjector)
#include "tst_input_injector.moc"
