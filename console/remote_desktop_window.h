#pragma once
// The window that shows one computer's screen. Created hidden at start; it shows itself when
// the computer's agent answers the Remote desktop request with its screen size, and draws
// the frames the console core decodes (off this thread) for the computers it watches.
//
// A screen of the teacher's own size opens borderless over the whole screen with a close
// button in its top-right corner; any other size opens a tool window fitted to it as far as
// the teacher's screen allows. Escape, the close button or the close box let the computer's
// screen go again.

#include <QImage>
#include <QString>
#include <QWidget>

#include <memory>

namespace Ui {
class TFRemoteDesktop;
}

namespace corvela {

class ConsoleCore;
struct TComputer;

// The picture: centred; scaled down keeping its proportions when larger than the area.
class ScreenPicture : public QWidget
{
    Q_OBJECT
public:
    explicit ScreenPicture(QWidget *parent = nullptr);
    void setPicture(const QImage &picture);
    const QImage &picture() const { return m_picture; }
    // Where the picture is drawn in the widget.
    QRect pictureRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage m_picture;
};

class TFRemoteDesktop : public QWidget
{
    Q_OBJECT
public:
    explicit TFRemoteDesktop(ConsoleCore &core, QWidget *parent = nullptr);
    ~TFRemoteDesktop() override;

    // Remote desktop on a computer: asks its agent for the screen (nothing when offline).
    void ARemoteDesktopExecute(TComputer *computer);
    // The agent's answer: sizes, titles and shows the viewer.
    void SetUpViewer(TComputer *computer, int width, int height);
    // A decoded frame: becomes the picture.
    void ShowFrame(const QImage &frame);

    // The computer being viewed; empty when the viewer is closed.
    QString computerName() const { return m_computer; }
    bool isFullScreenMode() const;
    const ScreenPicture &screenPicture() const;

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void FormClose();
    void placeCloseButton();
    // Window mode: the client area of the agent's screen size, as far as the teacher's screen
    // allows, moved to the corner when it would stick out.
    void fitWindow();

    std::unique_ptr<Ui::TFRemoteDesktop> m_ui;
    ConsoleCore &m_core;
    QString m_computer;     // by name: the list may drop the entry while it is viewed
    QSize m_windowModeSize; // the agent's screen in window mode; empty in full-screen mode
    QSize m_fittedBorder;   // the border the last fit counted with
};

} // namespace corvela
