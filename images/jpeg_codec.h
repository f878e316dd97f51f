#pragma once
// JPEG frames of a screen through libjpeg-turbo's TurboJPEG API.
//
// JpegEncoder keeps one compressor and one output buffer for its whole life: a frame is
// compressed straight from the captured 32-bit pixels into that buffer, without a copy or an
// allocation per frame (the buffer only grows when the screen does).
//
// JpegDecoder keeps one decompressor. It decodes at full size, or with the DCT scaling of
// libjpeg (1/2, 1/4, 1/8) to the smallest picture that still fills a given box, which costs a
// fraction of a full decode. A damaged or truncated picture is an error, not a grey half.
//
// Neither is shared between threads: one object per thread.

#include <QByteArrayView>
#include <QImage>
#include <QSize>
#include <QString>

namespace corvela {

class JpegEncoder
{
public:
    JpegEncoder();
    ~JpegEncoder();
    JpegEncoder(const JpegEncoder &) = delete;
    JpegEncoder &operator=(const JpegEncoder &) = delete;

    // Compresses width x height pixels, 4 bytes each in memory order B, G, R, X (QImage's
    // RGB32, X11's 24/32-bit TrueColor), rows stride bytes apart. Baseline JFIF, YCbCr 4:2:0,
    // standard Huffman tables, quality 0..100. The result stays valid until the next call;
    // empty on error (errorText() says why).
    QByteArrayView encode(const uchar *pixels, int width, int height, qsizetype stride,
                          int quality);
    QByteArrayView encode(const QImage &image, int quality);

    QString errorText() const { return m_error; }

private:
    void *m_handle = nullptr;
    unsigned char *m_buffer = nullptr;
    unsigned long m_capacity = 0;
    QString m_error;
};

class JpegDecoder
{
public:
    // Pictures larger than this (in pixels) are refused rather than allocated: a frame's
    // header may announce any size. 8K UHD fits.
    static constexpr qint64 kMaxPixels = qint64(7680) * 4320;

    JpegDecoder();
    ~JpegDecoder();
    JpegDecoder(const JpegDecoder &) = delete;
    JpegDecoder &operator=(const JpegDecoder &) = delete;

    // The picture's size from its header; invalid when there is no readable header.
    QSize size(QByteArrayView jpeg);
    // Decodes to RGB32. With an empty box at full size; otherwise at the smallest DCT scale
    // (1, 1/2, 1/4 or 1/8) whose result still covers the box's width or height at the
    // picture's proportions. A null image on error (errorText() says why).
    QImage decode(QByteArrayView jpeg, QSize box = {});
    // The scale decode() uses for a picture of size into box: the result's size.
    static QSize scaledSize(QSize picture, QSize box);

    QString errorText() const { return m_error; }

private:
    void *m_handle = nullptr;
    QString m_error;
};

} // namespace corvela
