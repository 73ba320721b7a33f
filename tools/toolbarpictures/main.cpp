// ulvek-toolbarpictures: draws the pictures of the main window's toolbar
// (resources/toolbar/, docs/main-window.md). Each picture is drawn once on a
// 24 x 24 grid and written at 24 and 48 pixels (NAME-24.png, NAME-48.png):
// the toolbar's size and the one for screens of twice the density.
//
//   ulvek-toolbarpictures FOLDER
//
// The pictures are kept in the sources; run this after changing a drawing
// and look at the result. Files are written through QSaveFile.
//
// The read and write pictures share one language: the drive (a slate box
// with its display and keys) on top, what the command moves below it (one
// parameter row, the rows of a menu, a stack of sheets for the whole
// table) and the arrow between them: green and downwards for a read from
// the drive, orange and upwards for a write to it.
#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>
#include <QtMath>

#include <cstdio>
#include <functional>

namespace {

const QColor kInk(0x2b, 0x31, 0x38); // outlines
const QColor kPaper(0xff, 0xff, 0xff);
const QColor kFaint(0xb4, 0xbc, 0xc4); // lines of text on paper
const QColor kSlate(0x4f, 0x5d, 0x6b); // the drive's body
const QColor kDisplay(0x9d, 0xe6, 0xb0);
const QColor kBlue(0x2f, 0x6c, 0xb5);
const QColor kLightBlue(0x8d, 0xb6, 0xe6);
const QColor kRead(0x23, 0x8b, 0x3c);
const QColor kWrite(0xe0, 0x55, 0x10);
const QColor kYellow(0xf2, 0xc1, 0x2e);
const QColor kDarkYellow(0xc8, 0x92, 0x12);
const QColor kMetal(0x9a, 0xa5, 0xb1);

using Drawing = std::function<void(QPainter&)>;

QPen ink(qreal width = 1.0)
{
    return QPen(kInk, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void box(QPainter& p, const QRectF& r, const QColor& fill, qreal radius = 1.0)
{
    p.setPen(ink());
    p.setBrush(fill);
    p.drawRoundedRect(r, radius, radius);
}

void bar(QPainter& p, const QRectF& r, const QColor& fill)
{
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRect(r);
}

// A sheet of paper with its top right corner folded.
void sheet(QPainter& p, const QRectF& r)
{
    const qreal fold = 4;
    QPainterPath page;
    page.moveTo(r.topLeft());
    page.lineTo(r.right() - fold, r.top());
    page.lineTo(r.right(), r.top() + fold);
    page.lineTo(r.bottomRight());
    page.lineTo(r.bottomLeft());
    page.closeSubpath();
    p.setPen(ink());
    p.setBrush(kPaper);
    p.drawPath(page);
    QPainterPath corner;
    corner.moveTo(r.right() - fold, r.top());
    corner.lineTo(r.right() - fold, r.top() + fold);
    corner.lineTo(r.right(), r.top() + fold);
    p.setBrush(kFaint);
    p.drawPath(corner);
}

// The drive seen from the front, lying across the top of the picture: its
// display on the left, two keys on the right.
void drive(QPainter& p)
{
    box(p, QRectF(1.5, 1.5, 21, 7), kSlate, 1.5);
    box(p, QRectF(3.5, 3.5, 8, 3), kDisplay, 0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(kPaper);
    p.drawEllipse(QPointF(15.5, 5), 1.3, 1.3);
    p.drawEllipse(QPointF(19.5, 5), 1.3, 1.3);
}

// A solid arrow from `from` to `to` along one axis.
void arrow(QPainter& p, QPointF from, QPointF to, const QColor& colour, qreal shaft = 3.0, qreal head = 8.0,
    qreal headLength = 4.0)
{
    const QLineF line(from, to);
    const qreal length = line.length();
    QPainterPath path;
    path.moveTo(0, -shaft / 2);
    path.lineTo(length - headLength, -shaft / 2);
    path.lineTo(length - headLength, -head / 2);
    path.lineTo(length, 0);
    path.lineTo(length - headLength, head / 2);
    path.lineTo(length - headLength, shaft / 2);
    path.lineTo(0, shaft / 2);
    path.closeSubpath();
    p.save();
    p.translate(from);
    p.rotate(-line.angle());
    p.setPen(QPen(colour.darker(140), 0.8, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.setBrush(colour);
    p.drawPath(path);
    p.restore();
}

// What a read or a write moves, below the drive.
enum class Amount { One, Menu, All };

void rows(QPainter& p, Amount amount)
{
    if (amount == Amount::All) {
        // The whole table: sheets behind sheets.
        box(p, QRectF(5.5, 14.5, 16, 7), kPaper, 0.5);
        box(p, QRectF(4, 16, 16, 6.5), kPaper, 0.5);
        box(p, QRectF(2.5, 17.5, 16, 5), kPaper, 0.5);
        bar(p, QRectF(4.5, 19, 12, 1), kBlue);
        bar(p, QRectF(4.5, 21, 12, 1), kBlue);
        return;
    }
    box(p, QRectF(2.5, 15.5, 19, 7), kPaper, 0.5);
    // One parameter is one row of the list; a menu is all of them.
    const QColor other = amount == Amount::One ? kFaint : kBlue;
    bar(p, QRectF(4.5, 17, 15, 1), other);
    bar(p, QRectF(4.5, 20, 15, 1), other);
    if (amount == Amount::One) {
        box(p, QRectF(3.5, 17.5, 17, 3), kLightBlue, 0.5);
        bar(p, QRectF(5, 18.5, 6, 1), kBlue);
        bar(p, QRectF(13, 18.5, 6, 1), kInk);
    }
}

void readPicture(QPainter& p, Amount amount)
{
    drive(p);
    rows(p, amount);
    arrow(p, QPointF(12, 8.5), QPointF(12, 15.5), kRead, 3.2, 8, 3.8);
}

void writePicture(QPainter& p, Amount amount)
{
    drive(p);
    rows(p, amount);
    arrow(p, QPointF(12, 15.5), QPointF(12, 8.5), kWrite, 3.2, 8, 3.8);
}

// A window of the program: frame, title bar, contents drawn by the caller
// in the area below the title (x 2 .. 22, y 7 .. 21).
void window(QPainter& p)
{
    box(p, QRectF(1.5, 2.5, 21, 19), kPaper, 1);
    p.setPen(ink());
    p.setBrush(kBlue);
    QPainterPath title;
    title.addRoundedRect(QRectF(1.5, 2.5, 21, 4), 1, 1);
    p.drawPath(title);
}

void star(QPainter& p, QPointF centre, qreal outer, qreal inner, const QColor& colour)
{
    QPainterPath path;
    for (int i = 0; i < 16; ++i) {
        const qreal r = i % 2 == 0 ? outer : inner;
        const qreal a = qDegreesToRadians(i * 22.5 - 90);
        const QPointF at(centre.x() + r * qCos(a), centre.y() + r * qSin(a));
        if (i == 0)
            path.moveTo(at);
        else
            path.lineTo(at);
    }
    path.closeSubpath();
    p.setPen(QPen(kDarkYellow, 0.8));
    p.setBrush(colour);
    p.drawPath(path);
}

// Plug and socket about to meet, with their cables, across the middle.
void plugAndSocket(QPainter& p)
{
    p.setPen(QPen(kInk, 2.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(1.5, 12), QPointF(5, 12));
    p.drawLine(QPointF(19, 12), QPointF(22.5, 12));
    // The plug: body and two pins.
    box(p, QRectF(4.5, 7.5, 6, 9), kSlate, 1.5);
    p.setPen(QPen(kInk, 1.6, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(10.5, 10), QPointF(13.5, 10));
    p.drawLine(QPointF(10.5, 14), QPointF(13.5, 14));
    // The socket, open towards the pins.
    box(p, QRectF(14.5, 6.5, 5, 11), kMetal, 1.5);
    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    p.drawRect(QRectF(14.5, 9.2, 2, 1.6));
    p.drawRect(QRectF(14.5, 13.2, 2, 1.6));
}

void gear(QPainter& p, QPointF centre, qreal outer, qreal inner, qreal hole)
{
    QPainterPath teeth;
    const int count = 8;
    for (int i = 0; i < count; ++i) {
        const qreal a = 360.0 / count * i;
        const qreal halfTooth = 360.0 / count / 4;
        const auto at = [&](qreal degrees, qreal r) {
            const qreal rad = qDegreesToRadians(degrees);
            return QPointF(centre.x() + r * qCos(rad), centre.y() + r * qSin(rad));
        };
        if (i == 0)
            teeth.moveTo(at(a - halfTooth * 1.4, inner));
        else
            teeth.lineTo(at(a - halfTooth * 1.4, inner));
        teeth.lineTo(at(a - halfTooth, outer));
        teeth.lineTo(at(a + halfTooth, outer));
        teeth.lineTo(at(a + halfTooth * 1.4, inner));
    }
    teeth.closeSubpath();
    QPainterPath centreHole;
    centreHole.addEllipse(centre, hole, hole);
    p.setPen(QPen(kInk, 0.9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(kMetal);
    p.drawPath(teeth.subtracted(centreHole));
}

// An arc with an arrow head at its end, angles in degrees counter-clockwise
// from three o'clock as QPainterPath counts them.
void arcArrow(QPainter& p, QPointF centre, qreal radius, qreal start, qreal sweep, const QColor& colour)
{
    QPainterPath arc;
    const QRectF circle(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    arc.arcMoveTo(circle, start);
    arc.arcTo(circle, start, sweep);
    p.setPen(QPen(colour, 2.6, Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Qt::NoBrush);
    p.drawPath(arc);
    // The head points along the arc's direction at its end.
    const qreal end = qDegreesToRadians(start + sweep);
    const QPointF tip(centre.x() + radius * qCos(end), centre.y() - radius * qSin(end));
    const qreal direction = sweep > 0 ? 1 : -1;
    // Tangent of a counter-clockwise arc at angle a (screen y down): (-sin a, -cos a).
    const QPointF tangent(-qSin(end) * direction, -qCos(end) * direction);
    const QPointF normal(tangent.y(), -tangent.x());
    QPainterPath head;
    head.moveTo(tip + tangent * 3.6);
    head.lineTo(tip + normal * 3.4);
    head.lineTo(tip - normal * 3.4);
    head.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPath(head);
}

struct Picture {
    const char* name;
    Drawing draw;
};

const Picture kPictures[] = {
    { "new-configuration",
        [](QPainter& p) {
            sheet(p, QRectF(5.5, 2.5, 15, 19));
            bar(p, QRectF(9, 11, 9, 1), kFaint);
            bar(p, QRectF(9, 14, 9, 1), kFaint);
            bar(p, QRectF(9, 17, 9, 1), kFaint);
            star(p, QPointF(6.5, 6.5), 6, 2.6, kYellow);
        } },
    { "open",
        [](QPainter& p) {
            // The folder's back with its tab, a sheet, the open front.
            QPainterPath back;
            back.moveTo(1.5, 20.5);
            back.lineTo(1.5, 4.5);
            back.lineTo(8, 4.5);
            back.lineTo(10, 6.5);
            back.lineTo(19.5, 6.5);
            back.lineTo(19.5, 20.5);
            back.closeSubpath();
            p.setPen(ink());
            p.setBrush(kDarkYellow);
            p.drawPath(back);
            sheet(p, QRectF(5.5, 3.5, 12, 12));
            QPainterPath front;
            front.moveTo(1.5, 20.5);
            front.lineTo(5, 10.5);
            front.lineTo(22.5, 10.5);
            front.lineTo(19.5, 20.5);
            front.closeSubpath();
            p.setPen(ink());
            p.setBrush(kYellow);
            p.drawPath(front);
        } },
    { "save",
        [](QPainter& p) {
            // A diskette: body, shutter with its window, label.
            QPainterPath body;
            body.moveTo(2.5, 2.5);
            body.lineTo(18.5, 2.5);
            body.lineTo(21.5, 5.5);
            body.lineTo(21.5, 21.5);
            body.lineTo(2.5, 21.5);
            body.closeSubpath();
            p.setPen(ink());
            p.setBrush(kBlue);
            p.drawPath(body);
            box(p, QRectF(6.5, 2.5, 10, 6), QColor(0xd5, 0xdb, 0xe1), 0.5);
            bar(p, QRectF(13, 3.5, 2, 4), kInk);
            box(p, QRectF(5.5, 12.5, 13, 9), kPaper, 0.5);
            bar(p, QRectF(7.5, 15, 9, 1), kFaint);
            bar(p, QRectF(7.5, 18, 9, 1), kFaint);
        } },
    { "connect", [](QPainter& p) { plugAndSocket(p); } },
    { "protocol-settings",
        [](QPainter& p) {
            p.save();
            p.translate(-1.5, -3);
            plugAndSocket(p);
            p.restore();
            gear(p, QPointF(16.5, 16.5), 6.5, 4.6, 2);
        } },
    { "online",
        [](QPainter& p) {
            // Values kept fresh: two arrows running round.
            arcArrow(p, QPointF(12, 12), 7.5, 200, -130, kRead);
            arcArrow(p, QPointF(12, 12), 7.5, 20, -130, kRead);
        } },
    { "read", [](QPainter& p) { readPicture(p, Amount::One); } },
    { "write", [](QPainter& p) { writePicture(p, Amount::One); } },
    { "read-menu", [](QPainter& p) { readPicture(p, Amount::Menu); } },
    { "write-menu", [](QPainter& p) { writePicture(p, Amount::Menu); } },
    { "read-all", [](QPainter& p) { readPicture(p, Amount::All); } },
    { "write-all", [](QPainter& p) { writePicture(p, Amount::All); } },
    { "properties",
        [](QPainter& p) {
            p.setPen(QPen(kBlue.darker(130), 1));
            p.setBrush(kBlue);
            p.drawEllipse(QPointF(12, 12), 10, 10);
            p.setPen(Qt::NoPen);
            p.setBrush(kPaper);
            p.drawEllipse(QPointF(12, 7), 1.9, 1.9);
            p.drawRoundedRect(QRectF(10.3, 10, 3.4, 8.5), 0.8, 0.8);
        } },
    { "menu-window",
        [](QPainter& p) {
            window(p);
            // The menu tree: a root and two branches.
            p.setPen(QPen(kInk, 1));
            p.drawLine(QPointF(5.5, 10), QPointF(5.5, 17.5));
            p.drawLine(QPointF(5.5, 13.5), QPointF(9, 13.5));
            p.drawLine(QPointF(5.5, 17.5), QPointF(9, 17.5));
            box(p, QRectF(3.5, 8, 4, 3), kYellow, 0.3);
            box(p, QRectF(9, 12, 3.5, 3), kYellow, 0.3);
            box(p, QRectF(9, 16, 3.5, 3), kYellow, 0.3);
            bar(p, QRectF(9, 9, 11, 1), kFaint);
            bar(p, QRectF(14, 13, 6.5, 1), kFaint);
            bar(p, QRectF(14, 17, 6.5, 1), kFaint);
        } },
    { "monitor-window",
        [](QPainter& p) {
            window(p);
            // Parameters and their live values.
            for (qreal y : { 9.0, 13.0, 17.0 }) {
                bar(p, QRectF(4, y, 7, 1.5), kFaint);
                box(p, QRectF(12.5, y - 1, 7.5, 3.5), kDisplay, 0.3);
            }
        } },
    { "graph-window",
        [](QPainter& p) {
            window(p);
            // An oscilloscope screen with its trace.
            p.setPen(ink());
            p.setBrush(QColor(0x1e, 0x2a, 0x33));
            p.drawRect(QRectF(3.5, 8.5, 17, 11));
            p.setPen(QPen(QColor(0x4a, 0x5a, 0x66), 0.6));
            p.drawLine(QPointF(3.5, 14), QPointF(20.5, 14));
            p.drawLine(QPointF(12, 8.5), QPointF(12, 19.5));
            QPainterPath trace;
            for (int i = 0; i <= 32; ++i) {
                const qreal x = 4 + i * 16.0 / 32;
                const qreal y = 14 - 3.6 * qSin(i / 32.0 * 2 * M_PI);
                if (i == 0)
                    trace.moveTo(x, y);
                else
                    trace.lineTo(x, y);
            }
            p.setPen(QPen(QColor(0x6c, 0xf0, 0x7c), 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(Qt::NoBrush);
            p.drawPath(trace);
        } },
    { "print",
        [](QPainter& p) {
            box(p, QRectF(6.5, 2.5, 11, 8), kPaper, 0.3);
            box(p, QRectF(1.5, 8.5, 21, 9), kMetal, 1.5);
            bar(p, QRectF(18, 11, 2, 1.5), kRead);
            box(p, QRectF(6.5, 14.5, 11, 8), kPaper, 0.3);
            bar(p, QRectF(8.5, 17, 7, 1), kFaint);
            bar(p, QRectF(8.5, 19.5, 7, 1), kFaint);
        } },
    { "full-screen",
        [](QPainter& p) {
            box(p, QRectF(6.5, 7.5, 11, 9), kLightBlue, 0.5);
            p.setPen(QPen(kInk, 2.2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
            p.setBrush(Qt::NoBrush);
            const qreal a = 2.5;
            const qreal b = 21.5;
            const qreal l = 5.5;
            p.drawPolyline(QPolygonF({ QPointF(a, a + l), QPointF(a, a), QPointF(a + l, a) }));
            p.drawPolyline(QPolygonF({ QPointF(b - l, a), QPointF(b, a), QPointF(b, a + l) }));
            p.drawPolyline(QPolygonF({ QPointF(b, b - l), QPointF(b, b), QPointF(b - l, b) }));
            p.drawPolyline(QPolygonF({ QPointF(a + l, b), QPointF(a, b), QPointF(a, b - l) }));
        } },
    { "go-back",
        [](QPainter& p) {
            p.setPen(QPen(kBlue.darker(130), 1));
            p.setBrush(kBlue);
            p.drawEllipse(QPointF(12, 12), 10, 10);
            QPainterPath left;
            left.moveTo(5, 12);
            left.lineTo(11.5, 5.5);
            left.lineTo(11.5, 9.5);
            left.lineTo(18.5, 9.5);
            left.lineTo(18.5, 14.5);
            left.lineTo(11.5, 14.5);
            left.lineTo(11.5, 18.5);
            left.closeSubpath();
            p.setPen(Qt::NoPen);
            p.setBrush(kPaper);
            p.drawPath(left);
        } },
    { "user-manual",
        [](QPainter& p) {
            // A book with a question mark on its cover.
            box(p, QRectF(5.5, 3.5, 15, 19), kPaper, 0.5);
            box(p, QRectF(3.5, 1.5, 15, 19), kBlue, 1);
            bar(p, QRectF(4, 2, 2.5, 18), kBlue.darker(130));
            QPainterPath question;
            const QRectF round(9, 5, 7, 6.5);
            question.arcMoveTo(round, 160);
            question.arcTo(round, 160, -230);
            question.lineTo(12.5, 14);
            p.setPen(QPen(kPaper, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(Qt::NoBrush);
            p.drawPath(question);
            p.setPen(Qt::NoPen);
            p.setBrush(kPaper);
            p.drawEllipse(QPointF(12.5, 17.3), 1.3, 1.3);
        } },
};

bool write(const QString& folder, const Picture& picture, int size, QString* why)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(size / 24.0, size / 24.0);
        picture.draw(p);
    }
    const QString file = QStringLiteral("%1/%2-%3.png").arg(folder, QLatin1String(picture.name)).arg(size);
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || !image.save(&out, "PNG") || !out.commit()) {
        *why = QStringLiteral("%1: %2").arg(file, out.errorString());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: ulvek-toolbarpictures FOLDER\n");
        return 1;
    }
    for (const Picture& picture : kPictures) {
        for (int size : { 24, 48 }) {
            QString why;
            if (!write(args[1], picture, size, &why)) {
                std::fprintf(stderr, "ulvek-toolbarpictures: %s\n", qPrintable(why));
                return 1;
            }
        }
    }
    return 0;
}
