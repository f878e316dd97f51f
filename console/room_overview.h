#pragma once
// The room at a glance: a live thumbnail of every ticked computer's screen with its name and
// state, in a grid that fills the window. Opening it asks each online ticked computer for its
// screen; closing lets go of every screen it asked for.

#include "console/console_core.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QRect>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

namespace corvela {

class TFRoomOverview : public QWidget
{
    Q_OBJECT
public:
    explicit TFRoomOverview(ConsoleCore &core, QWidget *parent = nullptr);
    ~TFRoomOverview() override;

    // What one tile shows.
    struct TileView
    {
        QRect rect;       // the whole tile, in the window
        QRect pictureBox; // where the screen is drawn, at the screens' proportions
        QString name;
        QString status;
        QImage picture; // the last thumbnail; null offline and before the first one
    };
    // The ticked computers, in list order, while the window is open.
    QList<TComputer *> computers() const;
    std::optional<TileView> tile(const TComputer *computer) const;
    TComputer *computerAt(QPoint position) const;

signals:
    // A double click on a tile: the teacher wants to see that screen in full.
    void remoteDesktopRequested(corvela::TComputer *computer);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Tile
    {
        explicit Tile(TComputer *c) : computer(c) {}
        TComputer *computer;
        QString name;
        QString status;
        bool online = false;
        bool unlocked = false;
        bool wayland = false; // online in a Wayland session: no screen to show
        bool started = false; // this window asked for its screen
        QSize screen;         // as the agent announced it; empty until then
        QImage picture;
        QRect rect;
        QRect pictureBox;
    };

    void open();
    void letGo();
    // Brings the tiles in line with the list: ticked computers in list order, each showing
    // its current state; asks for the screens of online ones that do not send it yet.
    void syncTiles();
    void stopScreen(Tile &tile);
    void dropTiles(int first, int last);
    Tile *findTile(const TComputer *computer) const;
    void reindex(); // after m_tiles changed
    // The proportions the tiles keep: those of most screens in the room.
    double screenAspect() const;
    void layoutTiles();
    void onScreenAnnounced(TComputer *computer, int width, int height);
    void onThumbnail(TComputer *computer, const QImage &image);
    void paintTile(QPainter &painter, const Tile &tile) const;

    ConsoleCore &m_core;
    std::vector<std::unique_ptr<Tile>> m_tiles;
    QHash<const TComputer *, Tile *> m_index; // the tiles by computer
    double m_aspect = 0;                      // the aspect the tiles were laid out for
    QSize m_thumbnailSize;
    bool m_open = false;
};

} // namespace corvela
