#include "console/room_overview.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace corvela {

namespace {

using Watcher = ConsoleCore::ScreenWatcher;

constexpr int kMargin = 8;  // around the grid
constexpr int kSpacing = 8; // between tiles
constexpr int kPadding = 3; // inside a tile, around the picture and the captions
constexpr double kDefaultAspect = 16.0 / 9.0;
const QColor kNoPicture(0, 0, 0);
const QColor kOfflinePicture(96, 96, 96);
const QColor kNoScreenPicture(191, 227, 227);

bool sameAspect(double a, double b)
{
    return std::abs(a - b) < 0.001;
}

} // namespace

TFRoomOverview::TFRoomOverview(ConsoleCore &core, QWidget *parent)
    : QWidget(parent, Qt::Window), m_core(core)
{
    setObjectName(u"TFRoomOverview"_s);
    // Beside the console's window, not a reason to keep the program running.
    setAttribute(Qt::WA_QuitOnClose, false);
    setAutoFillBackground(true);
    setWindowTitle(tr("Room overview"));
    setMinimumSize(320, 240);
    const QScreen *screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    resize(screen ? screen->availableSize() * 3 / 4 : QSize(960, 640));

    ComputerList *list = &m_core.list();
    connect(list, &QAbstractItemModel::dataChanged, this, &TFRoomOverview::syncTiles);
    connect(list, &QAbstractItemModel::rowsInserted, this, &TFRoomOverview::syncTiles);
    // A computer leaves the list only offline; its tile just goes.
    connect(list, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex &, int first, int last) { dropTiles(first, last); });
    connect(list, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        for (const auto &tile : m_tiles)
            stopScreen(*tile);
        m_tiles.clear();
        m_index.clear();
    });
    connect(list, &QAbstractItemModel::modelReset, this, &TFRoomOverview::syncTiles);
    connect(&m_core, &ConsoleCore::screenAnnounced, this, &TFRoomOverview::onScreenAnnounced);
    connect(&m_core, &ConsoleCore::thumbnailDecoded, this, &TFRoomOverview::onThumbnail);
}

TFRoomOverview::~TFRoomOverview()
{
    letGo();
}

QList<TComputer *> TFRoomOverview::computers() const
{
    QList<TComputer *> result;
    for (const auto &tile : m_tiles)
        result.append(tile->computer);
    return result;
}

std::optional<TFRoomOverview::TileView> TFRoomOverview::tile(const TComputer *computer) const
{
    const Tile *found = findTile(computer);
    if (!found)
        return std::nullopt;
    return TileView{found->rect, found->pictureBox, found->name, found->status, found->picture};
}

TComputer *TFRoomOverview::computerAt(QPoint position) const
{
    for (const auto &tile : m_tiles)
        if (tile->rect.contains(position))
            return tile->computer;
    return nullptr;
}

TFRoomOverview::Tile *TFRoomOverview::findTile(const TComputer *computer) const
{
    return m_index.value(computer);
}

void TFRoomOverview::reindex()
{
    m_index.clear();
    for (const auto &tile : m_tiles)
        m_index.insert(tile->computer, tile.get());
}

void TFRoomOverview::open()
{
    if (m_open)
        return;
    m_open = true;
    m_thumbnailSize = {};
    syncTiles();
}

void TFRoomOverview::letGo()
{
    if (!m_open)
        return;
    m_open = false;
    for (const auto &tile : m_tiles)
        stopScreen(*tile);
    m_tiles.clear();
    m_index.clear();
    m_core.setThumbnailSize({});
}

void TFRoomOverview::stopScreen(Tile &tile)
{
    // Only screens this window asked for: the core tells the agent to stop once nobody else
    // (the viewer) still watches.
    if (tile.started)
        m_core.StopScreen(tile.computer, Watcher::Overview);
    tile.started = false;
}

void TFRoomOverview::dropTiles(int first, int last)
{
    bool dropped = false;
    for (int row = first; row <= last && row < m_core.count(); ++row) {
        const TComputer *computer = m_core.at(row);
        const auto it = std::find_if(m_tiles.begin(), m_tiles.end(),
                                     [computer](const auto &t) { return t->computer == computer; });
        if (it != m_tiles.end()) {
            m_tiles.erase(it);
            dropped = true;
        }
    }
    if (dropped) {
        reindex();
        layoutTiles();
    }
}

void TFRoomOverview::syncTiles()
{
    if (!m_open)
        return;
    // The ticked computers in list order, each keeping its tile. (Looked up by hash: a list
    // of a whole school changes once per registration while the window is open.)
    QHash<const TComputer *, std::size_t> previous;
    previous.reserve(qsizetype(m_tiles.size()));
    for (std::size_t i = 0; i < m_tiles.size(); ++i)
        previous.insert(m_tiles[i]->computer, i);
    std::vector<std::unique_ptr<Tile>> next;
    bool rearranged = false;
    for (int i = 0; i < m_core.count(); ++i) {
        TComputer *computer = m_core.at(i);
        if (!computer->Checked)
            continue;
        const auto it = previous.constFind(computer);
        if (it == previous.cend()) {
            next.push_back(std::make_unique<Tile>(computer));
            rearranged = true;
        } else {
            rearranged = rearranged || *it != next.size();
            next.push_back(std::move(m_tiles[*it]));
        }
    }
    // What is left was unticked: its screen is no longer wanted here.
    for (const auto &gone : m_tiles) {
        if (gone) {
            stopScreen(*gone);
            rearranged = true;
        }
    }
    m_tiles = std::move(next);
    reindex();

    // Each tile shows the computer as it is now; only a tile that changed is repainted.
    for (const auto &tile : m_tiles) {
        TComputer *computer = tile->computer;
        bool changed = false;
        const auto take = [&changed](auto &field, const auto &value) {
            if (field != value) {
                field = value;
                changed = true;
            }
        };
        take(tile->name, computer->Name);
        take(tile->status, ConsoleCore::StatusText(*computer));
        take(tile->online, computer->online());
        take(tile->unlocked, computer->Unlocked);
        take(tile->wayland, computer->online() && computer->WaylandSession);
        if (!computer->online() || tile->wayland) {
            // Sharing ends with the connection; a new one has to be asked again.
            tile->started = false;
            if (!tile->picture.isNull()) {
                tile->picture = QImage();
                changed = true;
            }
        } else if (!m_core.isWatching(computer, Watcher::Overview)) {
            tile->started = m_core.StartScreen(computer, Watcher::Overview);
        }
        if (changed && !rearranged)
            update(tile->rect);
    }
    if (rearranged || !sameAspect(screenAspect(), m_aspect))
        layoutTiles();
}

double TFRoomOverview::screenAspect() const
{
    // The size most screens have (the first one listed among equals).
    QList<QSize> sizes;
    QList<int> counts;
    for (const auto &tile : m_tiles) {
        const QSize size = tile->screen.isEmpty() ? tile->picture.size() : tile->screen;
        if (size.isEmpty())
            continue;
        const qsizetype at = sizes.indexOf(size);
        if (at < 0) {
            sizes.append(size);
            counts.append(1);
        } else {
            ++counts[at];
        }
    }
    if (sizes.isEmpty())
        return kDefaultAspect;
    const qsizetype most = std::max_element(counts.cbegin(), counts.cend()) - counts.cbegin();
    return double(sizes[most].width()) / double(sizes[most].height());
}

void TFRoomOverview::layoutTiles()
{
    m_aspect = screenAspect();
    const int n = int(m_tiles.size());
    if (n == 0) {
        update();
        return;
    }
    QFont bold = font();
    bold.setBold(true);
    const int caption = QFontMetrics(bold).height() + fontMetrics().height() + kPadding;
    const int areaWidth = width() - 2 * kMargin;
    const int areaHeight = height() - 2 * kMargin;

    // The number of columns that gives the largest pictures.
    int columns = 1;
    QSize picture(16, std::max(1, int(16 / m_aspect)));
    for (int c = 1; c <= n; ++c) {
        const int rows = (n + c - 1) / c;
        const int boxWidth = (areaWidth - (c - 1) * kSpacing) / c - 2 * kPadding;
        const int boxHeight = (areaHeight - (rows - 1) * kSpacing) / rows - 2 * kPadding - caption;
        if (boxWidth <= 0 || boxHeight <= 0)
            continue;
        QSize fit(boxWidth, int(std::lround(boxWidth / m_aspect)));
        if (fit.height() > boxHeight)
            fit = QSize(int(std::lround(boxHeight * m_aspect)), boxHeight);
        if (fit.width() > picture.width()) {
            picture = fit;
            columns = c;
        }
    }

    const int rows = (n + columns - 1) / columns;
    const QSize tileSize(picture.width() + 2 * kPadding, picture.height() + 2 * kPadding + caption);
    const int gridWidth = columns * tileSize.width() + (columns - 1) * kSpacing;
    const int gridHeight = rows * tileSize.height() + (rows - 1) * kSpacing;
    const QPoint origin(std::max(kMargin, (width() - gridWidth) / 2),
                        std::max(kMargin, (height() - gridHeight) / 2));
    for (int i = 0; i < n; ++i) {
        Tile &tile = *m_tiles[std::size_t(i)];
        const QPoint at = origin + QPoint((i % columns) * (tileSize.width() + kSpacing),
                                          (i / columns) * (tileSize.height() + kSpacing));
        tile.rect = QRect(at, tileSize);
        tile.pictureBox = QRect(at + QPoint(kPadding, kPadding), picture);
    }

    // Thumbnails are decoded just large enough to fill a picture box.
    const QSize thumbnail = picture * devicePixelRatio();
    if (thumbnail != m_thumbnailSize) {
        m_thumbnailSize = thumbnail;
        m_core.setThumbnailSize(thumbnail);
    }
    update();
}

void TFRoomOverview::onScreenAnnounced(TComputer *computer, int width, int height)
{
    Tile *tile = m_open ? findTile(computer) : nullptr;
    if (!tile)
        return;
    tile->screen = QSize(width, height);
    if (!sameAspect(screenAspect(), m_aspect))
        layoutTiles();
}

void TFRoomOverview::onThumbnail(TComputer *computer, const QImage &image)
{
    Tile *tile = m_open ? findTile(computer) : nullptr;
    if (!tile || !tile->online)
        return;
    tile->picture = image;
    if (!sameAspect(screenAspect(), m_aspect))
        layoutTiles();
    else
        update(tile->rect);
}

void TFRoomOverview::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    for (const auto &tile : m_tiles)
        if (event->rect().intersects(tile->rect))
            paintTile(painter, *tile);
}

void TFRoomOverview::paintTile(QPainter &painter, const Tile &tile) const
{
    painter.setPen(palette().color(QPalette::Mid));
    painter.setBrush(palette().base());
    painter.drawRect(tile.rect.adjusted(0, 0, -1, -1));

    const QRect box = tile.pictureBox;
    painter.fillRect(box, !tile.online   ? kOfflinePicture
                          : tile.wayland ? kNoScreenPicture
                                         : kNoPicture);
    if (tile.wayland) {
        // A screen that cannot be reached, in the middle of the box.
        static const QIcon glyph(ComputerList::kNoScreenGlyph.toString());
        const int side = std::max(16, std::min(box.width(), box.height()) / 2);
        glyph.paint(&painter, QRect(box.center() - QPoint(side / 2, side / 2), QSize(side, side)));
    } else if (!tile.picture.isNull()) {
        // Each picture at its own proportions, centred in the box.
        const QSize size = tile.picture.size().scaled(box.size(), Qt::KeepAspectRatio);
        const QRect target(box.topLeft() + QPoint((box.width() - size.width()) / 2,
                                                  (box.height() - size.height()) / 2),
                           size);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, tile.picture);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    }

    // The name, and the state in the list's colours: red offline, teal in a Wayland session,
    // blue unlocked.
    QFont bold = font();
    bold.setBold(true);
    const QFontMetrics boldMetrics(bold);
    const int textWidth = box.width();
    QRect line(box.left(), box.bottom() + 1 + kPadding, textWidth, boldMetrics.height());
    painter.setFont(bold);
    painter.setPen(palette().color(QPalette::Text));
    painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter,
                     boldMetrics.elidedText(tile.name, Qt::ElideRight, textWidth));
    painter.setFont(font());
    painter.setPen(!tile.online    ? QColor(255, 0, 0)
                   : tile.wayland  ? ComputerList::StatusColour(*tile.computer)
                   : tile.unlocked ? QColor(0, 0, 255)
                                   : QColor(0, 0, 0));
    line = QRect(line.left(), line.bottom() + 1, textWidth, fontMetrics().height());
    painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(tile.status, Qt::ElideRight, textWidth));
}

void TFRoomOverview::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    open();
}

void TFRoomOverview::closeEvent(QCloseEvent *event)
{
    letGo();
    QWidget::closeEvent(event);
}

void TFRoomOverview::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutTiles();
}

void TFRoomOverview::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        if (TComputer *computer = computerAt(event->position().toPoint())) {
            emit remoteDesktopRequested(computer);
            return;
        }
    }
    QWidget::mouseDoubleClickEvent(event);
}

void TFRoomOverview::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TFRoomOverview::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange) {
        setWindowTitle(tr("Room overview"));
        syncTiles(); // the states in the new language
    } else if (event->type() == QEvent::FontChange) {
        layoutTiles();
    }
    QWidget::changeEvent(event);
}

} // namespace corvela
