/*
 * The teacher's main window, a view of the ConsoleCore's computer list. It draws each computer
 * through a custom item delegate, binds tool buttons and menus to actions that a ConsoleActions
 * object carries out, keeps window geometry in the user's settings, and animates a waiting panel
 * until the first agent connects. The constructor calls FormCreate, which restores geometry,
 * builds ConsoleActions, attaches the list model, wires the core's signals and only then starts
 * the core. Refused computers and a full list appear as notices under the list. FormClose runs
 * once (m_closed), closing the overview and the core before it writes settings.
 */
#include "console/console_window.h"

#include "console/about_dialog.h"
#include "console/console_core.h"
#include "console/room_overview.h"
#include "platform/system/config_store.h"
#include "texts/language_modules.h"
#include "texts/program_texts.h"
#include "wire/protocol.h"

#include "ui_console_window.h"

#include <QCloseEvent>
#include <QIcon>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace corvela {

namespace {

// Every row is this high whatever its text, since sizeHint ignores the content.
constexpr int kItemHeight = 18;
// The notice of refused computers names this many at most, each until it has not tried for
// kRefusedShownMs.
constexpr int kRefusedShown = 6;
constexpr qint64 kRefusedShownMs = 60000;
// Nine frames stepped every 120 ms; TWaitTimer swings 0..8 and back in 16 ticks, about 1.9 s a
// cycle.
constexpr int kWaitFrames = 9;
constexpr int kWaitIntervalMs = 120;
// The focused row's text area is filled with this colour and framed with the next.
const QColor kFocusFill(255, 251, 240);
const QColor kFocusFrame(255, 0, 255);

const QColor kWarningFill(255, 190, 0);

// An amber triangle with an exclamation mark.
void drawWarningMark(QPainter *painter, const QRect &box)
{
    // Saved and restored so that the antialiasing, pen and brush set here do not leak into the
    // rest of the row's painting.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // QRect's right() and bottom() are inclusive, so +1 reaches the box's full extent: for a 16x14
    // box at (x, y) the corners are (x+8, y), (x+16, y+14) and (x, y+14).
    const QPolygonF triangle{QPointF(box.left() + box.width() / 2.0, box.top()),
                             QPointF(box.right() + 1, box.bottom() + 1),
                             QPointF(box.left(), box.bottom() + 1)};
    painter->setPen(QPen(QColor(120, 80, 0), 1));
    painter->setBrush(kWarningFill);
    painter->drawPolygon(triangle);
    painter->setPen(QPen(Qt::black, 2));
    const qreal middle = box.left() + box.width() / 2.0;
    // For a 14-pixel box (bottom = top+13) the bar runs from top+4 to top+9 and the dot sits at
    // top+12.
    painter->drawLine(QPointF(middle, box.top() + 4), QPointF(middle, box.bottom() - 4));
    painter->drawPoint(QPointF(middle, box.bottom() - 1));
    painter->restore();
}

// Draws one computer: its check box, then "name  (status)" in the list's colour for its state
// (red offline, orange not responding, teal in a Wayland session, blue unlocked, black locked),
// after it a screen glyph in a Wayland session and a warning mark while its lock screen cannot
// hold the input; the focused item on cream with a magenta frame.
class ComputerItemDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Shared by paint() and editorEvent(), so the area that toggles is the one drawn; for an
    // 18-pixel row the box's top is (18-13)/2 = 2 pixels down.
    static QRect checkRect(const QRect &item)
    {
        return QRect(item.left() + 2, item.top() + (item.height() - 13) / 2, 13, 13);
    }

    // The width follows the view; the height is always kItemHeight.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        return QSize(option.rect.width(), kItemHeight);
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        painter->save();
        const QWidget *view = option.widget;
        // Without a widget in the option no row counts as focused.
        const bool focused =
            view && index == static_cast<const QAbstractItemView *>(view)->currentIndex();

        QStyleOptionButton box;
        box.rect = checkRect(option.rect);
        // Always drawn enabled; only Qt::Checked draws as on, so a partly checked state shows as
        // off.
        box.state = QStyle::State_Enabled |
                    (index.data(Qt::CheckStateRole).toInt() == Qt::Checked ? QStyle::State_On
                                                                           : QStyle::State_Off);
        QStyle *style = view ? view->style() : QApplication::style();
        // The box's right edge is item.left+14, so the text area starts 17 pixels in and the text
        // itself (textRect) 20 pixels in.
        const QRect textArea =
            option.rect.adjusted(box.rect.right() + 3 - option.rect.left(), 0, 0, 0);
        // The whole row gets the base colour first; the focus fill below covers only the text
        // area, never the check box.
        painter->fillRect(option.rect, option.palette.base());
        style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, view);

        if (focused)
            painter->fillRect(textArea, kFocusFill);
        // The list gives each row's colour for its state through ForegroundRole.
        painter->setPen(index.data(Qt::ForegroundRole).value<QColor>());
        painter->setFont(option.font);
        const QString text = index.data(Qt::DisplayRole).toString();
        const QRect textRect = textArea.adjusted(3, 0, 0, 0);
        painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, text);
        // Glyphs follow the text 6 pixels after its measured width; each 16-pixel glyph advances
        // the next one by 20 pixels.
        int left = textRect.left() + QFontMetrics(option.font).horizontalAdvance(text) + 6;
        if (index.data(ComputerList::WaylandSessionRole).toBool()) {
            // Loaded once, at the first row painted in a Wayland session.
            static const QIcon glyph(ComputerList::kNoScreenGlyph.toString());
            glyph.paint(painter,
                        QRect(left, textRect.top() + (textRect.height() - 16) / 2, 16, 16));
            left += 20;
        }
        // The mark shows on a grab warning or when the lock was forced at least once.
        if (index.data(ComputerList::GrabWarningRole).toBool() ||
            index.data(ComputerList::LockForcedRole).toInt() > 0)
            drawWarningMark(painter,
                            QRect(left, textRect.top() + (textRect.height() - 14) / 2, 16, 14));
        if (focused) {
            painter->setPen(kFocusFrame);
            painter->setBrush(Qt::NoBrush);
            // Shrunk by one on the right and bottom because a one-pixel pen draws a rectangle one
            // pixel wider and taller than the rect.
            painter->drawRect(textArea.adjusted(0, 0, -1, -1));
        }
        painter->restore();
    }

    // True consumes the event; false leaves it to the view. Clicks count within the check box
    // grown by 2 pixels each way, and Space toggles the current row.
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override
    {
        // The result is the model's: a refused setData leaves the event unhandled.
        const auto toggle = [&] {
            const bool checked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
            return model->setData(index, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
        };
        if (event->type() == QEvent::MouseButtonRelease) {
            const auto *mouse = static_cast<QMouseEvent *>(event);
            if (mouse->button() == Qt::LeftButton &&
                checkRect(option.rect).adjusted(-2, -2, 2, 2).contains(mouse->position().toPoint()))
                return toggle();
        } else if (event->type() == QEvent::MouseButtonDblClick) {
            // A double click on the box is swallowed without a toggle, so the view does not act on
            // it; elsewhere the view handles it.
            return checkRect(option.rect)
                .adjusted(-2, -2, 2, 2)
                .contains(static_cast<QMouseEvent *>(event)->position().toPoint());
        } else if (event->type() == QEvent::KeyPress &&
                   static_cast<QKeyEvent *>(event)->key() == Qt::Key_Space) {
            return toggle();
        }
        return false;
    }
};

} // namespace

// The window owns the core from here on; FormClose() closes it.
TFCorvelaTeacher::TFCorvelaTeacher(std::unique_ptr<ConsoleCore> core, ConsoleServices services,
                                   QWidget *parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::TFCorvelaTeacher>()), m_services(services),
      m_core(std::move(core))
{
    m_ui->setupUi(this);

    // A pixel size, not a point size, so the text's height does not follow the screen's DPI while
    // the rows stay kItemHeight high.
    QFont listFont(u"Tahoma"_s);
    listFont.setPixelSize(13);
    m_ui->CLBComputers->setFont(listFont);
    m_ui->CLBComputers->setItemDelegate(new ComputerItemDelegate(m_ui->CLBComputers));
    // Names are never edited; checking goes only through the delegate's editorEvent().
    m_ui->CLBComputers->setEditTriggers(QAbstractItemView::NoEditTriggers);

    // Speed buttons show their action; every action works anywhere in the window.
    const std::pair<QToolButton *, QAction *> buttons[] = {
        {m_ui->SBLogin, m_ui->AUnlock},
        {m_ui->SBLogOut, m_ui->ALock},
        {m_ui->SBFWStop, m_ui->AFWStop},
        {m_ui->SBFWStart, m_ui->AFWStart},
        {m_ui->SBSelectAll, m_ui->ASelectAll},
        {m_ui->SpeedButton1, m_ui->ASafeWebBrowser},
        {m_ui->SBSelectNone, m_ui->ASelectNone},
        {m_ui->SBInvertSelection, m_ui->AInvertSelection},
        {m_ui->SpeedButton2, m_ui->ARemoteDesktop},
        {m_ui->SBRoomOverview, m_ui->ARoomOverview},
        {m_ui->SBControlPanel, m_ui->AControlPanel},
        {m_ui->SBLanguage, m_ui->ALanguage},
        {m_ui->SBShowScreen, m_ui->AShowMyScreen},
        {m_ui->SBStopShowing, m_ui->AStopShowing},
    };
    // Each button takes its action's text, icon and enabled state, and triggers it.
    for (const auto &[button, action] : buttons)
        button->setDefaultAction(action);
    // Actions added to the window itself answer their shortcuts while any of its children has
    // focus.
    addActions({m_ui->AUnlock,
                m_ui->ALock,
                m_ui->AFWStart,
                m_ui->AFWStop,
                m_ui->ASafeWebBrowser,
                m_ui->ASelectAll,
                m_ui->ASelectNone,
                m_ui->AInvertSelection,
                m_ui->AControlPanel,
                m_ui->AReboot,
                m_ui->AShutdown,
                m_ui->AWakeUp,
                m_ui->ASleep,
                m_ui->ALogoff,
                m_ui->ARemove,
                m_ui->ALanguage,
                m_ui->ARemoteDesktop,
                m_ui->ARoomOverview,
                m_ui->AAbout,
                m_ui->AShowMyScreen,
                m_ui->AShowStudentScreen,
                m_ui->AStopShowing});
    // Full screen unless the teacher chooses a window.
    auto *showMenu = new QMenu(this);
    // AShowInWindow is read when a show starts (see the AShowMyScreen and AShowStudentScreen
    // handlers), so it acts as a setting for the next show.
    showMenu->addActions({m_ui->AShowMyScreen, m_ui->AShowStudentScreen});
    showMenu->addSeparator();
    showMenu->addAction(m_ui->AShowInWindow);
    showMenu->addSeparator();
    showMenu->addAction(m_ui->AStopShowing);
    // The button triggers AShowMyScreen; its menu holds the other show actions.
    m_ui->SBShowScreen->setMenu(showMenu);

    // Opened by AControlPanel and ALanguage through openMenuAt(), under their buttons.
    m_controlPanelMenu = new QMenu(this);
    m_controlPanelMenu->addActions({m_ui->AReboot, m_ui->AShutdown, m_ui->AWakeUp, m_ui->ASleep});
    m_controlPanelMenu->addSeparator();
    m_controlPanelMenu->addAction(m_ui->ALogoff);
    m_languageMenu = new QMenu(this);
    m_languageMenu->addActions({m_ui->English1, m_ui->Czech1});
    m_languageMenu->setStyleSheet(u"QMenu { icon-size: 32px; }"_s);

    // Rendered once at 32x32; TWaitTimer does nothing while the list of frames is empty.
    for (int i = 0; i < kWaitFrames; ++i)
        m_waitFrames << QIcon(u":/console/wait/wait%1.svg"_s.arg(i)).pixmap(32, 32);
    m_waitTimer.setInterval(kWaitIntervalMs);
    connect(&m_waitTimer, &QTimer::timeout, this, &TFCorvelaTeacher::TWaitTimer);

    // Creates m_actions, which every handler below dereferences when its action fires.
    FormCreate();

    connect(m_ui->AUnlock, &QAction::triggered, this, [this] { m_actions->unlock(); });
    connect(m_ui->ALock, &QAction::triggered, this, [this] { m_actions->lock(); });
    connect(m_ui->AFWStart, &QAction::triggered, this, [this] { m_actions->disableInternet(); });
    connect(m_ui->AFWStop, &QAction::triggered, this, [this] { m_actions->enableInternet(); });
    connect(m_ui->ASafeWebBrowser, &QAction::triggered, this,
            [this] { m_actions->safeWebBrowser(); });
    connect(m_ui->ASelectAll, &QAction::triggered, this, [this] { m_actions->selectAll(); });
    connect(m_ui->ASelectNone, &QAction::triggered, this, [this] { m_actions->selectNone(); });
    connect(m_ui->AInvertSelection, &QAction::triggered, this,
            [this] { m_actions->invertSelection(); });
    connect(m_ui->AReboot, &QAction::triggered, this, [this] { m_actions->reboot(); });
    connect(m_ui->AShutdown, &QAction::triggered, this, [this] { m_actions->shutdown(); });
    connect(m_ui->AWakeUp, &QAction::triggered, this, [this] { m_actions->wakeUp(); });
    connect(m_ui->ASleep, &QAction::triggered, this, [this] { m_actions->sleep(); });
    connect(m_ui->ALogoff, &QAction::triggered, this, [this] { m_actions->logoff(); });
    // Remove, remote desktop and showing a student's screen act on the focused row, not the
    // checked ones; focusedComputer() may give null.
    connect(m_ui->ARemove, &QAction::triggered, this,
            [this] { m_actions->remove(focusedComputer()); });
    connect(m_ui->AControlPanel, &QAction::triggered, this,
            [this] { openMenuAt(m_controlPanelMenu, m_ui->SBControlPanel); });
    connect(m_ui->ALanguage, &QAction::triggered, this,
            [this] { openMenuAt(m_languageMenu, m_ui->SBLanguage); });
    connect(m_ui->ARemoteDesktop, &QAction::triggered, this,
            [this] { requestRemoteDesktop(focusedComputer()); });
    connect(m_ui->ARoomOverview, &QAction::triggered, this, &TFCorvelaTeacher::openRoomOverview);
    connect(m_ui->AShowMyScreen, &QAction::triggered, this,
            [this] { m_actions->showMyScreen(m_ui->AShowInWindow->isChecked()); });
    connect(m_ui->AShowStudentScreen, &QAction::triggered, this, [this] {
        m_actions->showStudentScreen(focusedComputer(), m_ui->AShowInWindow->isChecked());
    });
    connect(m_ui->AStopShowing, &QAction::triggered, this, [this] { m_actions->stopShowing(); });
    connect(m_ui->AAbout, &QAction::triggered, this, [this] {
        // A modal dialog on the stack, gone when exec() returns.
        TFAbout about(m_services.fullVersion, this);
        about.exec();
    });
    // The language choice closes the window and quits the application (see chooseLanguage()).
    connect(m_ui->English1, &QAction::triggered, this, [this] { chooseLanguage(kLocaleEnglish); });
    connect(m_ui->Czech1, &QAction::triggered, this, [this] { chooseLanguage(kLocaleCzech); });
}

TFCorvelaTeacher::~TFCorvelaTeacher()
{
    FormClose();
}

QString TFCorvelaTeacher::applicationTitle()
{
    return tr("Corvela - Teacher");
}

void TFCorvelaTeacher::FormCreate()
{
    ConfigStore &config = m_services.config;
    // The window as the teacher left it. Each value on its own; position, size and the last
    // address only for a window that was left in normal state.
    const auto read = [&](QStringView name) {
        return config.readInteger(ConfigScope::User, kProductKey, name);
    };
    // Any stored value other than Minimized or Maximized counts as Normal; a missing value leaves
    // m_storedState as it was.
    if (const auto state = read(u"WindowState"))
        m_storedState = *state == Minimized || *state == Maximized ? *state : Normal;
    QString lastUrl;
    // Minimized or maximized: the window keeps its default geometry and the last address stays
    // empty.
    if (m_storedState == Normal) {
        lastUrl = config.readString(ConfigScope::User, kProductKey, u"SafeWebLastURL")
                      .value_or(QString());
        // Each missing value keeps the current one: a stored Top alone moves the window only
        // vertically.
        QPoint position = pos();
        QSize size = this->size();
        if (const auto top = read(u"Top"))
            position.setY(*top);
        if (const auto left = read(u"Left"))
            position.setX(*left);
        if (const auto width = read(u"Width"))
            size.setWidth(*width);
        if (const auto height = read(u"Height"))
            size.setHeight(*height);
        // A window stored too far right or down comes back at the screen's edge.
        if (const QScreen *screen = QGuiApplication::primaryScreen()) {
            // On a 1920x1080 screen a stored Left of 1910 exceeds 1904 and becomes 0; negative
            // positions are kept as they are.
            if (position.y() > screen->size().height() - 16)
                position.setY(0);
            if (position.x() > screen->size().width() - 16)
                position.setX(0);
        }
        move(position);
        resize(size);
    }

    // Centres the waiting panel for the restored size.
    FormResize();
    setCaption();

    // Built before the model is attached and the core started, so the last address is in place
    // before any action can run.
    m_actions =
        std::make_unique<ConsoleActions>(*m_core, *this, m_services.shell, m_services.power);
    m_actions->setSafeWebLastURL(lastUrl);
    m_ui->CLBComputers->setModel(&m_core->list());
    // The entry that comes first into an empty list becomes the focused one.
    connect(&m_core->list(), &QAbstractItemModel::rowsInserted, this, [this] {
        if (m_core->count() == 1)
            m_ui->CLBComputers->setCurrentIndex(m_core->list().index(0));
    });
    // The waiting panel goes for good at the first connection; its animation stops with it.
    connect(m_core.get(), &ConsoleCore::firstConnection, this, [this] {
        m_waitTimer.stop();
        m_ui->PWait->hide();
    });
    // Refused attempts are timed from here; RefusedComputer::at holds this clock's milliseconds.
    m_clock.start();
    m_refusedNotice = new QLabel(m_ui->PComputers);
    m_refusedNotice->setObjectName(u"LRefused"_s);
    m_refusedNotice->setWordWrap(true);
    m_refusedNotice->setAutoFillBackground(true);
    m_refusedNotice->setMargin(3);
    // The same palette serves the list-full notice below.
    QPalette palette = m_refusedNotice->palette();
    palette.setColor(QPalette::Window, QColor(255, 236, 179));
    palette.setColor(QPalette::WindowText, Qt::black);
    m_refusedNotice->setPalette(palette);
    m_refusedNotice->setToolTip(
        tr("These computers do not hold this classroom's key. Install the key on them with: "
           "setup --install student --classroom-key FILE"));
    m_refusedNotice->hide();
    m_ui->computersLayout->addWidget(m_refusedNotice);
    // Expired entries leave the notice within 5 s of passing kRefusedShownMs.
    m_refusedExpiry.setInterval(5000);
    connect(&m_refusedExpiry, &QTimer::timeout, this, &TFCorvelaTeacher::updateRefusedNotice);
    connect(m_core.get(), &ConsoleCore::untrustedComputer, this,
            &TFCorvelaTeacher::onUntrustedComputer);
    // A list that a stranger tried to flood says so, in the same colours.
    m_listFullNotice = new QLabel(m_ui->PComputers);
    m_listFullNotice->setObjectName(u"LListFull"_s);
    m_listFullNotice->setWordWrap(true);
    m_listFullNotice->setAutoFillBackground(true);
    m_listFullNotice->setMargin(3);
    m_listFullNotice->setPalette(palette);
    m_listFullNotice->hide();
    m_ui->computersLayout->addWidget(m_listFullNotice);
    // Each refusal rewrites the text with the latest count; nothing in this window hides the
    // notice again.
    connect(m_core.get(), &ConsoleCore::computerListFull, this, [this](int computers) {
        m_listFullNotice->setText(
            tr("The computer list is full (%1 computers): new computers are not added")
                .arg(computers));
        m_listFullNotice->show();
    });
    // Started only after every connection above, so no signal from the start is missed.
    const bool listening = m_core->start();
    if (m_core->count() > 0)
        m_ui->CLBComputers->setCurrentIndex(m_core->list().index(0));
    // Raised so the panel lies above the list.
    m_ui->PWait->raise();
    m_ui->PWait->show();
    m_waitTimer.start();
    // Draws the first frame at once instead of after the first 120 ms.
    TWaitTimer();
    // Queued so the error box opens from the event loop rather than inside construction.
    if (!listening)
        QTimer::singleShot(0, this, [this] { showError(m_core->listenError()); });
    reportListProblems();
}

// Example: A at 10 s, B at 20 s, A again at 30 s gives [A (30 s), B (20 s)]; a seventh distinct
// address drops the oldest.
void TFCorvelaTeacher::onUntrustedComputer(const QString &address, const QString &computer,
                                           bool keyed)
{
    // One entry per address: the latest attempt says what it is now.
    m_refused.removeIf([&](const RefusedComputer &entry) { return entry.address == address; });
    m_refused.prepend(RefusedComputer{address, computer, keyed, m_clock.elapsed()});
    if (m_refused.size() > kRefusedShown)
        m_refused.resize(kRefusedShown);
    updateRefusedNotice();
}

void TFCorvelaTeacher::updateRefusedNotice()
{
    // An entry recorded at 10 000 ms goes at the first update at or after 70 000 ms.
    const qint64 now = m_clock.elapsed();
    m_refused.removeIf(
        [now](const RefusedComputer &entry) { return now - entry.at >= kRefusedShownMs; });
    const QString text = refusedNotice();
    m_refusedNotice->setText(text);
    m_refusedNotice->setVisible(!text.isEmpty());
    // The expiry timer runs only while the notice shows something.
    if (text.isEmpty())
        m_refusedExpiry.stop();
    else if (!m_refusedExpiry.isActive())
        m_refusedExpiry.start();
}

QString TFCorvelaTeacher::refusedNotice() const
{
    if (m_refused.isEmpty())
        return {};
    QStringList entries;
    for (const RefusedComputer &entry : m_refused) {
        // A wrong key is named by address alone; without a key, by computer name when the agent
        // gave one.
        if (entry.keyed)
            entries << tr("%1 (another key)").arg(entry.address);
        else if (!entry.computer.isEmpty())
            entries << tr("%1 (%2, no key)").arg(entry.computer, entry.address);
        else
            entries << tr("%1 (no key)").arg(entry.address);
    }
    return tr("Refused, without this classroom's key: %1").arg(entries.join(u", "_s));
}

void TFCorvelaTeacher::reportListProblems()
{
    ComputerList &list = m_core->list();
    // A problem passed in at start is shown once, and save failures are then not reported;
    // otherwise each failed save opens an error, queued out of the save call.
    if (!m_services.listProblem.isEmpty()) {
        // Said once at start; saving does not complain again.
        QTimer::singleShot(0, this, [this] { showError(m_services.listProblem); });
    } else {
        connect(&list, &ComputerList::saveFailed, this, &TFCorvelaTeacher::showError,
                Qt::QueuedConnection);
    }
    // Only after the teacher agrees is saving over the unreadable file allowed, and a save is
    // asked for at once.
    if (!list.loadProblem().isEmpty()) {
        // A list that did not load is not saved over unless the teacher says so; the old file
        // then stays as .bak.
        QTimer::singleShot(0, this, [this] {
            ComputerList &loaded = m_core->list();
            const QString question =
                tr("The computer list could not be loaded.\n%1\n\nThe console keeps the file "
                   "as it is and does not save over it. Replace it with the list as it is now? "
                   "(The old file is kept with the extension .bak.)")
                    .arg(loaded.loadProblem());
            if (askQuestion(question)) {
                loaded.allowSavingOver();
                loaded.requestSave();
            }
        });
    }
}

// Uses the state FormCreate read, so it is called after construction.
void TFCorvelaTeacher::showInStoredState()
{
    if (m_storedState == Maximized)
        showMaximized();
    else if (m_storedState == Minimized)
        showMinimized();
    else
        show();
}

void TFCorvelaTeacher::FormClose()
{
    // Reached from closeEvent, the destructor and chooseLanguage; only the first call does
    // anything.
    if (m_closed)
        return;
    m_closed = true;
    // The overview goes first, so it lets go of its screens while the core's connections are still
    // open.
    if (m_overview)
        m_overview->close(); // lets go of the screens it watches
    if (m_core)
        m_core->close(); // closes every connection and saves the list

    ConfigStore &config = m_services.config;
    // The state is taken at close; for a maximized or minimized window the stored geometry and
    // address stay those of the last normal close.
    const int state = isMaximized() ? Maximized : isMinimized() ? Minimized : Normal;
    config.write(ConfigScope::User, kProductKey, u"WindowState", qint32(state));
    if (state == Normal) {
        // Without actions an empty address is stored.
        config.write(ConfigScope::User, kProductKey, u"SafeWebLastURL",
                     m_actions ? m_actions->SafeWebLastURL() : QString());
        config.write(ConfigScope::User, kProductKey, u"Top", qint32(pos().y()));
        config.write(ConfigScope::User, kProductKey, u"Left", qint32(pos().x()));
        config.write(ConfigScope::User, kProductKey, u"Width", qint32(width()));
        config.write(ConfigScope::User, kProductKey, u"Height", qint32(height()));
    }
}

void TFCorvelaTeacher::closeEvent(QCloseEvent *event)
{
    // FormClose() here makes the destructor's later call return at once.
    FormClose();
    QWidget::closeEvent(event);
}

void TFCorvelaTeacher::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    FormResize();
}

void TFCorvelaTeacher::changeEvent(QEvent *event)
{
    // Retranslates the form and caption, and refreshes the list so its status texts come in the
    // new language.
    if (event->type() == QEvent::LanguageChange) {
        m_ui->retranslateUi(this);
        setCaption();
        if (m_core)
            m_core->RefreshList();
    }
    QWidget::changeEvent(event);
}

void TFCorvelaTeacher::FormResize()
{
    // The waiting panel stays in the middle of the list.
    const QWidget *panel = m_ui->PComputers;
    QWidget *wait = m_ui->PWait;
    // A 400x300 panel with a 100x60 waiting panel puts it at (150, 120).
    wait->move((panel->width() - wait->width()) / 2, (panel->height() - wait->height()) / 2);
}

void TFCorvelaTeacher::TWaitTimer()
{
    // Nothing happens while the animation is hidden or has no frames; the timer keeps running.
    if (!m_ui->PBWait->isVisibleTo(this) || m_waitFrames.isEmpty())
        return;
    // Frames 0..8 and back: the counter runs from -7 to 8, the frame is its absolute value.
    m_waitFrame = m_waitFrame < kWaitFrames - 1 ? m_waitFrame + 1 : 2 - kWaitFrames;
    m_ui->PBWait->setPixmap(m_waitFrames.at(std::abs(m_waitFrame)));
}

void TFCorvelaTeacher::setCaption()
{
    setWindowTitle(applicationTitle() + u' ' + ShortVersionText(m_services.fullVersion));
}

void TFCorvelaTeacher::openMenuAt(QMenu *menu, QWidget *button)
{
    // The menu's top right corner at the button's bottom right corner.
    const QPoint corner = button->mapToGlobal(QPoint(button->width(), button->height()));
    menu->popup(corner - QPoint(menu->sizeHint().width(), 0));
}

void TFCorvelaTeacher::requestRemoteDesktop(TComputer *computer)
{
    // The window tells its listeners only when ConsoleActions accepts the request.
    if (m_actions->remoteDesktop(computer))
        emit remoteDesktopRequested(computer);
}

void TFCorvelaTeacher::openRoomOverview()
{
    // Created once and kept; later calls show the same overview and bring it to the front.
    if (!m_overview) {
        m_overview = std::make_unique<TFRoomOverview>(*m_core, this);
        connect(m_overview.get(), &TFRoomOverview::remoteDesktopRequested, this,
                &TFCorvelaTeacher::requestRemoteDesktop);
    }
    m_overview->show();
    m_overview->raise();
    m_overview->activateWindow();
}

void TFCorvelaTeacher::chooseLanguage(quint32 localeId)
{
    m_services.languages.setUserLanguage(localeId);
    // The flag is set before FormClose() saves and the event loop is told to quit.
    m_restartRequested = true;
    FormClose();
    QCoreApplication::quit();
}

TComputer *TFCorvelaTeacher::focusedComputer() const
{
    const QModelIndex current = m_ui->CLBComputers->currentIndex();
    // Null without a current row or a core; the view's row is the list's index.
    return current.isValid() && m_core ? m_core->at(current.row()) : nullptr;
}

void TFCorvelaTeacher::showError(const QString &text)
{
    ShowError(text, BoxForm::Console);
}

bool TFCorvelaTeacher::askQuestion(const QString &text)
{
    return AskQuestion(text, false, BoxForm::Console);
}

std::optional<QString> TFCorvelaTeacher::askText(const QString &caption, const QString &prompt,
                                                 const QString &proposal)
{
    bool ok = false;
    const QString text =
        QInputDialog::getText(this, caption, prompt, QLineEdit::Normal, proposal, &ok);
    // Cancel gives nullopt; an accepted empty text is an empty string.
    return ok ? std::optional<QString>(text) : std::nullopt;
}

} // namespace corvela
