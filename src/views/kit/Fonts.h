#pragma once
#include <QFont>
#include <QString>
#include <optional>

namespace orb::kit {

// The installed face whose PostScript name is exactly `postScriptName`
// ("Lato-Black" is family Lato, style Black), at `pixelSize` pixels, unchanged
// (no synthetic weight). None when no such face is installed.
std::optional<QFont> namedFont(const QString& postScriptName, double pixelSize);

// The named face, else `fallback`.
QFont namedFontOr(const QString& postScriptName, double pixelSize, const QFont& fallback);

// The desktop's UI font at `pixelSize` pixels and `weight`.
QFont systemFont(double pixelSize, QFont::Weight weight = QFont::Normal);

// The PostScript name of the face a font resolves to (name table ID 6), for checks.
QString resolvedPostScriptName(const QFont& font);

}  // namespace orb::kit
