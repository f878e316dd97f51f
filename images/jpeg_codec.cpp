/*
 * Wraps libjpeg-turbo handles to compress BGRX pixel buffers to JPEG and to decompress JPEG into
 * RGB32 images, full size or scaled down. Each object owns one handle made in its constructor; if
 * that fails the handle stays null and every later call returns an empty result. Failures never
 * throw: they return an empty value and leave a message in m_error. The encoder reuses one output
 * buffer, so a returned view lasts only until the next encode or the encoder's destruction.
 * Decoding reads the header through size(), refuses pictures over kMaxPixels, then chooses a scale
 * with scaledSize().
 */
#include "images/jpeg_codec.h"

#include <turbojpeg.h>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace corvela {

namespace {

// With a null handle the library gives its global message, as used for failures not tied to a
// handle.
QString lastError(tjhandle handle)
{
    return QString::fromLocal8Bit(tjGetErrorStr2(handle));
}

} // namespace

JpegEncoder::JpegEncoder() : m_handle(tjInitCompress())
{
    if (!m_handle)
        m_error = QString::fromLocal8Bit(tjGetErrorStr2(nullptr));
}

JpegEncoder::~JpegEncoder()
{
    tjFree(m_buffer);
    if (m_handle)
        tjDestroy(m_handle);
}

QByteArrayView JpegEncoder::encode(const uchar *pixels, int width, int height, qsizetype stride,
                                   int quality)
{
    if (!m_handle)
        return {};
    if (!pixels || width <= 0 || height <= 0 || stride < qsizetype(width) * 4 ||
        stride > std::numeric_limits<int>::max()) {
        m_error = u"No picture to compress (%1 x %2)."_s.arg(width).arg(height);
        return {};
    }
    // Room for the worst case, so that the compressor never reallocates our buffer.
    const unsigned long needed = tjBufSize(width, height, TJSAMP_420);
    // tjBufSize signals failure, such as dimensions too large, with -1 cast to unsigned long.
    if (needed == static_cast<unsigned long>(-1)) {
        m_error = lastError(nullptr);
        return {};
    }
    if (needed > m_capacity) {
        tjFree(m_buffer);
        m_buffer = tjAlloc(static_cast<int>(needed));
        // Capacity drops to 0 when allocation fails, so the next call allocates again rather than
        // trusting a freed size.
        m_capacity = m_buffer ? needed : 0;
        if (!m_buffer) {
            m_error = u"Out of memory for a picture of %1 x %2."_s.arg(width).arg(height);
            return {};
        }
    }
    // Goes in as the buffer's capacity and comes back as the length of the JPEG written.
    unsigned long size = m_capacity;
    // TJFLAG_NOREALLOC makes the library fail rather than replace m_buffer, which stays owned here
    // and freed with tjFree.
    if (tjCompress2(m_handle, pixels, width, static_cast<int>(stride), height, TJPF_BGRX, &m_buffer,
                    &size, TJSAMP_420, std::clamp(quality, 0, 100), TJFLAG_NOREALLOC) != 0) {
        m_error = lastError(m_handle);
        return {};
    }
    return QByteArrayView(m_buffer, qsizetype(size));
}

QByteArrayView JpegEncoder::encode(const QImage &image, int quality)
{
    // These 32-bit formats are passed without a copy; TJPF_BGRX ignores the fourth byte, so alpha
    // is dropped.
    if (image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32)
        return encode(image.constBits(), image.width(), image.height(), image.bytesPerLine(),
                      quality);
    const QImage converted = image.convertToFormat(QImage::Format_RGB32);
    return encode(converted.constBits(), converted.width(), converted.height(),
                  converted.bytesPerLine(), quality);
}

JpegDecoder::JpegDecoder() : m_handle(tjInitDecompress())
{
    if (!m_handle)
        m_error = QString::fromLocal8Bit(tjGetErrorStr2(nullptr));
}

JpegDecoder::~JpegDecoder()
{
    if (m_handle)
        tjDestroy(m_handle);
}

QSize JpegDecoder::size(QByteArrayView jpeg)
{
    if (!m_handle || jpeg.isEmpty() || jpeg.size() > std::numeric_limits<long>::max()) {
        m_error = u"An empty picture."_s;
        return {};
    }
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colourspace = 0;
    if (tjDecompressHeader3(m_handle, reinterpret_cast<const uchar *>(jpeg.data()),
                            static_cast<unsigned long>(jpeg.size()), &width, &height, &subsampling,
                            &colourspace) != 0) {
        m_error = lastError(m_handle);
        return {};
    }
    return QSize(width, height);
}

QSize JpegDecoder::scaledSize(QSize picture, QSize box)
{
    // An empty box or picture means no scaling.
    if (box.isEmpty() || picture.isEmpty())
        return picture;
    const QSize fitted = picture.scaled(box, Qt::KeepAspectRatio);
    // Smallest scale first, so the first one still covering the fitted size wins: 1920x1080 into
    // 160x90 fits to 160x90, and 1/8 gives 240x135, which is returned.
    for (const int denominator : {8, 4, 2}) {
        const tjscalingfactor factor{1, denominator};
        const QSize scaled(TJSCALED(picture.width(), factor), TJSCALED(picture.height(), factor));
        if (scaled.width() >= fitted.width() && scaled.height() >= fitted.height())
            return scaled;
    }
    // Even half size would be smaller than the fit, so decode at full size.
    return picture;
}

QImage JpegDecoder::decode(QByteArrayView jpeg, QSize box)
{
    const QSize picture = size(jpeg);
    if (!picture.isValid())
        return {};
    // Multiplying in 64 bits keeps large header dimensions from overflowing int.
    if (qint64(picture.width()) * picture.height() > kMaxPixels) {
        m_error = u"A picture of %1 x %2 is larger than a screen."_s.arg(picture.width())
                      .arg(picture.height());
        return {};
    }
    const QSize target = scaledSize(picture, box);
    QImage image(target, QImage::Format_RGB32);
    // A null image here means the pixel memory could not be allocated.
    if (image.isNull()) {
        m_error =
            u"Out of memory for a picture of %1 x %2."_s.arg(target.width()).arg(target.height());
        return {};
    }
    // A damaged or truncated picture fails as a whole rather than coming out half grey.
    if (tjDecompress2(m_handle, reinterpret_cast<const uchar *>(jpeg.data()),
                      static_cast<unsigned long>(jpeg.size()), image.bits(), target.width(),
                      static_cast<int>(image.bytesPerLine()), target.height(), TJPF_BGRX,
                      TJFLAG_STOPONWARNING) != 0) {
        m_error = lastError(m_handle);
        return {};
    }
    return image;
}

} // namespace corvela
