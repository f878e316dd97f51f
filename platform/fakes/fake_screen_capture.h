#pragma once
// A ScreenCapture for tests: the screen is a picture the test sets, its primary monitor the
// whole picture; a capture fails while the test sets an error.

#include "platform/desktop/screen_capture.h"

#include <QImage>

namespace corvela {

class FakeScreenCapture : public ScreenCapture
{
public:
    QRect primaryMonitor() override { return screen.rect(); }
    ScreenPixels capture(const QRect &area) override
    {
        ++captures;
        if (!failure.isEmpty() || !screen.rect().contains(area) || area.isEmpty())
            return {};
        m_pixels = screen.convertToFormat(QImage::Format_RGB32).copy(area);
        return {m_pixels.constBits(), m_pixels.width(), m_pixels.height(), m_pixels.bytesPerLine()};
    }
    QString errorText() const override
    {
        return failure.isEmpty() ? QStringLiteral("outside the screen") : failure;
    }
    QString method() const override { return QStringLiteral("fake"); }

    // Set by the test.
    QImage screen;
    QString failure;

    // Recorded.
    int captures = 0;

private:
    QImage m_pixels;
};

} // namespace corvela
