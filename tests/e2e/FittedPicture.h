// What a span of the exported AVI should show, made with the engine's own picture fitting (the
// tests that use it link reelsmith_platform_editing).
#pragma once

#include <QByteArray>
#include <QString>

namespace exportcheck {

// The picture a slot should show at `time` of its source: fitted as the engine fits it, as
// 1280 x 720 YUVJ420P planes (empty when it cannot be decoded). Black: an empty span.
QByteArray Fitted(const QString& path, double time);
QByteArray Black();

}  // namespace exportcheck
