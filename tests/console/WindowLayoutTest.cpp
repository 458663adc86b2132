// The window on a small laptop's screen (this program runs with a 1024x768 screen): the
// whole window on the screen, and every caption of the group bar whole.
#include "GroupBar.h"
#include "Unit1.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QMenu>
#include <QApplication>
#include <iostream>
#include <gtest/gtest.h>

namespace {

class SmallScreen : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::primaryScreen()->geometry().size(), QSize(1024, 768));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        form = std::make_unique<TForm1>();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }
    // Text-bearing controls of the group bar that are shown now, with their texts.
    QList<QWidget *> shownCaptions() const
    {
        QList<QWidget *> out;
        auto *bar = form->findChild<TRzGroupBar *>("RzGroupBar1");
        for (QWidget *w : bar->findChildren<QWidget *>()) {
            if (!w->isVisibleTo(form.get()))
                continue;
            const auto *b = qobject_cast<QAbstractButton *>(w);
            const auto *l = qobject_cast<QLabel *>(w);
            if ((b && !b->text().isEmpty()) || (l && !l->text().isEmpty()))
                out << w;
        }
        return out;
    }
    static QString textOf(QWidget *w)
    {
        if (auto *b = qobject_cast<QAbstractButton *>(w))
            return b->text();
        return qobject_cast<QLabel *>(w)->text();
    }
    QTemporaryDir config;
    std::unique_ptr<TForm1> form;
};

}  // namespace

TEST_F(SmallScreen, WindowOpensWhollyOnTheScreenAndCentred)
{
    const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect outer = form->frameGeometry();
    EXPECT_TRUE(free.contains(outer)) << outer.x() << "," << outer.y() << " " << outer.width() << "x"
                                      << outer.height();
    EXPECT_LE(std::abs((outer.left() - free.left()) - (free.right() - outer.right())), 16);
    EXPECT_LE(std::abs((outer.top() - free.top()) - (free.bottom() - outer.bottom())), 40);
    // The smallest the window can be is smaller still, so the operator may shrink it.
    EXPECT_LE(form->minimumSizeHint().width(), free.width());
    EXPECT_LE(form->minimumSizeHint().height(), free.height());
}

TEST_F(SmallScreen, EveryCaptionOfTheGroupBarAndTheToolBarIsWhole)
{
    auto *tabs = form->findChild<QTabBar *>("RzTabControl1");
    for (int tab : {0, 1}) {
        tabs->setCurrentIndex(tab);
        // Every group the operator can open, opened: the bar scrolls, the captions stay whole.
        for (const char *name : {"RzGroup1", "RzGroup2", "RzGroup3", "RzGroup4", "RzGroup5"})
            form->findChild<TRzGroup *>(name)->setOpen(true);
        QCoreApplication::processEvents();
        const QList<QWidget *> captions = shownCaptions();
        EXPECT_GT(captions.size(), 10) << tab;
        for (QWidget *w : captions)
            EXPECT_GE(w->width(), w->sizeHint().width())
                << "tab " << tab << ": \"" << textOf(w).toStdString() << "\" " << w->width() << " < "
                << w->sizeHint().width();
    }
    for (const char *name : {"BtnProperties", "BtnChangeOptions", "RzToolButton1", "RzToolButton3"}) {
        auto *b = form->findChild<QToolButton *>(name);
        EXPECT_TRUE(b->isVisible()) << name;
        EXPECT_GE(b->width(), b->sizeHint().width()) << name;
    }
    EXPECT_LE(tabs->tabRect(tabs->count() - 1).right(), tabs->width());
}

TEST_F(SmallScreen, EveryToolBarCommandStaysOnTheBarInANarrowWindow)
{
    const struct {
        const char *name;
        const char *caption;
    } tools[] = {{"BtnProperties", "Отметить все"},
                 {"BtnChangeOptions", "Снять выделение у всех"},
                 {"RzToolButton1", "Остановить все процессы"},
                 {"RzToolButton3", "Сохранить отчет"}};
    // The designed width, the narrow widths that used to lose buttons, and the narrowest
    // the window takes.
    for (int width : {1000, 900, 800, 700, 0}) {
        form->resize(std::max(width, form->minimumSizeHint().width()), form->height());
        QCoreApplication::processEvents();
        const QRect window = form->rect();
        for (const auto &t : tools) {
            auto *b = form->findChild<QToolButton *>(t.name);
            const QRect shown(b->mapTo(form.get(), QPoint(0, 0)), b->size());
            EXPECT_TRUE(b->isVisible()) << t.name << " at " << form->width();
            EXPECT_TRUE(window.contains(shown)) << t.name << " at " << form->width() << ": " << shown.x() << "+"
                                                << shown.width();
            EXPECT_GE(b->width(), b->sizeHint().width()) << t.name << " at " << form->width();
            // Whole caption, or the icon with the caption as its tooltip.
            if (b->toolButtonStyle() == Qt::ToolButtonIconOnly)
                EXPECT_EQ(b->toolTip(), QString::fromUtf8(t.caption)) << t.name << " at " << form->width();
            else
                EXPECT_EQ(b->text(), QString::fromUtf8(t.caption)) << t.name;
        }
        if (width >= 800) {
            for (const auto &t : tools)
                EXPECT_EQ(form->findChild<QToolButton *>(t.name)->toolButtonStyle(), Qt::ToolButtonTextBesideIcon)
                    << t.name << " at " << width;
        }
    }
}
