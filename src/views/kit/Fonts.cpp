/*
 * Maps a PostScript face name to an installed family and style, and builds QFonts from that pair.
 * lookUpNamedFont narrows the database's families to those matching the part of the name before
 * the first dash. It then asks each style's resolved face for its PostScript name, which
 * nameRecord reads from the font's own name table. cachedNamedFont keeps every answer, misses
 * included, until the font database changes, and namedFont turns a hit into a font at a whole
 * pixel size.
 */
#include "views/kit/Fonts.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QFontInfo>
#include <QRawFont>
#include <QtEndian>
#include <cmath>
#include <map>

namespace orb::kit {

namespace {

// Reads the record count and the string-storage offset from the header, then walks the 12-byte
// records for the wanted name ID. A matching record from platform 3 or 0 is returned at once,
// decoded as big-endian 16-bit units. A match from platform 1 is kept as Latin-1 and returned only
// if no other match follows. Records whose text would run past the table are skipped, and a table
// shorter than its header gives an empty string.
QString nameRecord(const QByteArray& table, int wantedId) {
    if (table.size() < 6) return {};
    const auto* data = reinterpret_cast<const uchar*>(table.constData());
    const int count = qFromBigEndian<quint16>(data + 2);
    const int strings = qFromBigEndian<quint16>(data + 4);
    QString mac;
    for (int i = 0; i < count; ++i) {
        const int rec = 6 + i * 12;
        if (rec + 12 > table.size()) break;
        const int platform = qFromBigEndian<quint16>(data + rec);
        const int id = qFromBigEndian<quint16>(data + rec + 6);
        const int length = qFromBigEndian<quint16>(data + rec + 8);
        const int offset = qFromBigEndian<quint16>(data + rec + 10);
        if (id != wantedId || strings + offset + length > table.size()) continue;
        const uchar* text = data + strings + offset;
        if (platform == 3 || platform == 0) {
            QString s;
            for (int k = 0; k + 1 < length; k += 2) s.append(QChar(qFromBigEndian<quint16>(text + k)));
            return s;
        }
        if (platform == 1) mac = QString::fromLatin1(reinterpret_cast<const char*>(text), length);
    }
    return mac;
}

QString squeezed(QString s) { return s.remove(QChar(' ')); }

}  // namespace

QString resolvedPostScriptName(const QFont& font) {
    const QRawFont raw = QRawFont::fromFont(font);
    if (!raw.isValid()) return {};
    return nameRecord(raw.fontTable("name"), 6);
}

namespace {

struct FamilyAndStyle {
    QString family;
    QString style;
};

std::optional<FamilyAndStyle> lookUpNamedFont(const QString& postScriptName) {
    // A PostScript name is the family without spaces, then "-" and the style.
    const int dash = postScriptName.indexOf(QChar('-'));
    // "Lato-Black" gives "Lato"; a name without a dash is taken whole as the family part.
    const QString familyPart = dash < 0 ? postScriptName : postScriptName.left(dash);
    for (const QString& family : QFontDatabase::families()) {
        // Spaces are removed and case is ignored, so a family "Ab Cd" matches the part "AbCd"; the
        // exact comparison of resolved names below decides.
        if (squeezed(family).compare(familyPart, Qt::CaseInsensitive) != 0) continue;
        for (const QString& style : QFontDatabase::styles(family)) {
            QFont font(family);
            font.setStyleName(style);
            if (resolvedPostScriptName(font) == postScriptName) return FamilyAndStyle{family, style};
        }
    }
    return std::nullopt;
}

// Looking a face up walks the font database and reads font tables: views ask
// for the same few names at every rebuild, so the answers are kept until the
// database changes. Main thread only.
const std::optional<FamilyAndStyle>& cachedNamedFont(const QString& postScriptName) {
    // Misses are stored too, as nullopt, so an absent face costs one database walk until the next
    // change.
    static std::map<QString, std::optional<FamilyAndStyle>> cache;
    static bool watching = false;
    if (!watching && qGuiApp) {
        watching = true;
        QObject::connect(qGuiApp, &QGuiApplication::fontDatabaseChanged, [] { cache.clear(); });
        // Cleared and re-armed when the application goes, so a later application gets connections
        // of its own.
        QObject::connect(qGuiApp, &QObject::destroyed, [] {
            cache.clear();
            watching = false;
        });
    }
    auto it = cache.find(postScriptName);
    if (it == cache.end()) it = cache.emplace(postScriptName, lookUpNamedFont(postScriptName)).first;
    return it->second;
}

}  // namespace

std::optional<QFont> namedFont(const QString& postScriptName, double pixelSize) {
    if (postScriptName.isEmpty()) return std::nullopt;
    const auto& found = cachedNamedFont(postScriptName);
    if (!found) return std::nullopt;
    QFont font(found->family);
    font.setStyleName(found->style);
    // Rounded to whole pixels, at least 1: 12.6 gives 13 and 0.3 gives 1.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(pixelSize))));
    return font;
}

QFont namedFontOr(const QString& postScriptName, double pixelSize, const QFont& fallback) {
    if (auto font = namedFont(postScriptName, pixelSize)) return *font;
    return fallback;
}

QFont systemFont(double pixelSize, QFont::Weight weight) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(pixelSize))));
    font.setWeight(weight);
    // Cleared so that the system font's style name does not take precedence over the weight set
    // above.
    font.setStyleName(QString());
    return font;
}

}  // namespace orb::kit
