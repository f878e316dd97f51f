#pragma once
// Screen pictures for the frame benchmarks: what a student's screen with a photo on it looks
// like to the JPEG codec (gradients, soft shapes, grain, windows with text), so that encoding
// and decoding cost what they cost on real screens rather than on a flat colour.
//
// Text is drawn through Qt's fonts: a QGuiApplication must exist (the offscreen platform
// will do).

#include <QImage>
#include <QSize>

#include <functional>

namespace corvela {

// The same seed gives the same picture (RGB32).
QImage SyntheticScreen(QSize size, quint32 seed = 1);
// A copy of the picture with a mark of its own (a label and a box placed by index), so that
// the screens of many simulated computers differ a little without painting each anew.
QImage MarkedScreen(const QImage &picture, int index);

// The main of a Google Benchmark program that draws such pictures: a QGuiApplication on the
// offscreen platform (unless another is set), the benchmark's own arguments, prepare (false:
// the program ends with 1), then every benchmark registered.
int RunScreenBenchmarks(int argc, char **argv, const std::function<bool()> &prepare = {});

} // namespace corvela
