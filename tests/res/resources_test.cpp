// The compiled-in icons and pictures: every alias the windows name is
// there, parses as SVG and draws something.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QColor>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include "resources.h"
#include "test_support.h"

namespace {

// Draws the picture on a transparent image and counts its visible pixels.
int painted_pixels(QSvgRenderer& svg, QSize size) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    svg.render(&painter);
    painter.end();
    int painted = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0) ++painted;
    return painted;
}

TEST(Resources, EveryAliasRendersAPicture) {
    InitResources();
    for (const char* path : {":/icons/app.svg", ":/icons/page-keys.svg", ":/icons/page-sign.svg",
                             ":/icons/page-file.svg", ":/icons/page-text.svg", ":/icons/group.svg",
                             ":/icons/key.svg", ":/icons/key-pair.svg", ":/icons/drag-one.svg",
                             ":/icons/drag-many.svg", ":/icons/wait.svg", ":/pictures/start.svg"}) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(QFile::exists(path));
        QSvgRenderer svg{QString(path)};
        ASSERT_TRUE(svg.isValid());
        EXPECT_GT(painted_pixels(svg, QSize(64, 64)), 64 * 64 / 20);
    }
}

TEST(Resources, DesktopIconAndStartPictureHaveTheirSizes) {
    InitResources();
    QSvgRenderer app{QString(":/icons/app.svg")};
    EXPECT_EQ(app.viewBox(), QRect(0, 0, 256, 256));

    // The status line is written over the bottom strip of the start picture.
    QSvgRenderer start{QString(":/pictures/start.svg")};
    EXPECT_EQ(start.viewBox(), QRect(0, 0, 480, 300));
    EXPECT_EQ(start.defaultSize(), QSize(480, 300));
}

}  // namespace
