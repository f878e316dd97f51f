#pragma once
// A copy of a streamed screen (wire/live_update.h), drawn update by update: each tile's JPEG is
// decoded and put in its place. The first update, and the first after one that could not be
// drawn, must cover the whole screen; until then nothing is drawn and the sender is asked for a
// whole screen again.

#include "images/jpeg_codec.h"
#include "wire/live_update.h"

#include <QImage>

namespace corvela {

class LiveCanvas
{
public:
    enum class Result {
        Drawn,      // the update is on the picture (an update of the pointer alone too)
        NeedsWhole, // it could not be: the picture is gone until a whole screen comes
    };
    // Decodes the tiles with the decoder given (one per thread, shared by its canvases).
    Result apply(const LiveUpdate &update, JpegDecoder &decoder);
    // The screen as drawn so far; null before the first whole screen and after a failure.
    const QImage &picture() const { return m_screen; }
    void clear() { m_screen = QImage(); }

    // A pointer's shape as a picture (premultiplied ARGB).
    static QImage pointerImage(const LivePointerShape &shape);

private:
    QImage m_screen;
};

} // namespace corvela
