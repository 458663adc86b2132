// Message and input boxes: layout rules, default and cancel buttons, captions, gradient.
#include "ConsoleTestSupport.h"
#include "MessDlgs.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QImage>
#include <QMouseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Wraps the raw pointer from CreateMsgDlg in a unique_ptr so each form is deleted when its scope
// ends. Every box built here is an mtConfirmation box, and language 0 is used unless the caller
// passes another index.
std::unique_ptr<TMessageForm> build(TMsgDlgButtons buttons, int language = 0, const QString &text = "Текст")
{
    return std::unique_ptr<TMessageForm>(CreateMsgDlg(text, mtConfirmation, buttons, language));
}

// Finds a button by objectName, which the tests expect to be the untranslated name such as "OK" or
// "Yes" while the caption is translated. Returns null when no child has that name.
QPushButton *button(QWidget *form, const char *name)
{
    return form->findChild<QPushButton *>(QLatin1String(name));
}

}  // namespace

TEST(MessageBox, DefaultAndCancelButtonsFollowThePreferenceOrder)
{
    // Each case pairs a button set with the objectName expected on the single default button and
    // on cancelButton(). A null cancel means the set has no cancel button, as with
    // Abort/Retry/Ignore, where Retry is still the default.
    struct Case {
        TMsgDlgButtons set;
        const char *def;
        const char *cancel;
    } cases[] = {
        {MsgButtons({mbOK}), "OK", "OK"},
        {MsgButtons({mbYes, mbNo}), "Yes", "No"},
        {MsgButtons({mbOK, mbCancel}), "OK", "Cancel"},
        {MsgButtons({mbYes, mbNo, mbCancel}), "Yes", "Cancel"},
        {MsgButtons({mbAbort, mbRetry, mbIgnore}), "Retry", nullptr},
    };
    for (const Case &c : cases) {
        auto form = build(c.set);
        QPushButton *def = nullptr;
        // Scans every push button instead of stopping at the first default one, so a second
        // default button trips the check inside rather than going unnoticed.
        for (QPushButton *b : form->findChildren<QPushButton *>())
            if (b->isDefault()) {
                EXPECT_EQ(def, nullptr) << "two default buttons";
                def = b;
            }
        // ASSERT ends the test if no button is default, because the next line dereferences def;
        // the streamed name shows which case failed.
        ASSERT_NE(def, nullptr) << c.def;
        EXPECT_EQ(def->objectName(), c.def);
        // With only OK in the set, the same button is both default and cancel, as the first case
        // expects.
        if (c.cancel)
            EXPECT_EQ(form->cancelButton(), button(form.get(), c.cancel));
        else
            EXPECT_EQ(form->cancelButton(), nullptr);
    }
}

TEST(MessageBox, EscapePressesTheCancelButton)
{
    auto form = build(MsgButtons({mbYes, mbNo}));
    // The zero-delay timer fires only once exec() runs its event loop, so Escape reaches a live
    // modal box. exec() then returns the cancel button's result, which for Yes/No is No.
    QTimer::singleShot(0, form.get(), [&] { QTest::keyClick(form.get(), Qt::Key_Escape); });
    EXPECT_EQ(form->exec(), mrNo);
}

TEST(MessageBox, AQuestionThatStopsWorkAnswersNoToEnterAndEscape)
{
    const struct {
        const char *what;
        std::function<void(QDialog *)> act;
        bool yes;
    } cases[] = {
        {"Enter", [](QDialog *d) { QTest::keyClick(d, Qt::Key_Return); }, false},
        {"Escape", [](QDialog *d) { QTest::keyClick(d, Qt::Key_Escape); }, false},
        {"Enter on the focused Yes",
         [](QDialog *d) {
             // The key goes where focus delivers it, also when the box is not yet the
             // active window (a loaded machine).
             auto *yes = d->findChild<QPushButton *>("Yes");
             // Focus is moved to Yes so that Return activates the focused button rather than the
             // default No. The key is sent to the button itself, so delivery does not depend on
             // which window is active.
             yes->setFocus();
             QTest::keyClick(yes, Qt::Key_Return);
         },
         true},
        {"Yes clicked", [](QDialog *d) { d->findChild<QPushButton *>("Yes")->click(); }, true},
    };
    for (const auto &c : cases) {
        QString noCaption;
        bool noIsDefault = false;
        // The callback reads No's caption and default flag before acting, so the checks after
        // ConfirmMsg see the box as it was shown.
        AnswerNextDialog("none", [&](QDialog *d) {
            noCaption = d->findChild<QPushButton *>("No")->text();
            noIsDefault = d->findChild<QPushButton *>("No")->isDefault();
            c.act(d);
        });
        // Only Yes gives true. Enter lands on No because No is the default button, and Escape
        // lands on No because No is the cancel button.
        EXPECT_EQ(ConfirmMsg("Прервать?"), c.yes) << c.what;
        EXPECT_EQ(noCaption, "Нет") << c.what;
        EXPECT_TRUE(noIsDefault) << c.what;
    }
}

TEST(MessageBox, AFramelessBoxIsMovedByDraggingItsBackground)
{
    // Uses the language from DlgSettings(), which yields a frameless box, so the box has no title
    // bar and can only move by dragging.
    std::unique_ptr<TMessageForm> form(
        CreateMsgDlg("Сертификат", mtConfirmation, MsgButtons({mbYes, mbNo}), DlgSettings().DlgLanguage));
    ASSERT_TRUE(form->windowFlags() & Qt::FramelessWindowHint);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    QWidget *panel = form->findChild<QWidget *>("ThePanel");
    ASSERT_NE(panel, nullptr);
    const QPoint before = form->pos();
    const QPoint local(4, 4);
    const QPoint global = panel->mapToGlobal(local);
    // Each event's local position is recomputed from the global point at send time, after the form
    // may already have moved. button is always LeftButton, while buttons carries the held state,
    // which is NoButton on release.
    auto send = [&](QEvent::Type type, QPoint to, Qt::MouseButtons buttons) {
        QMouseEvent e(type, panel->mapFromGlobal(to), to, Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(panel, &e);
    };
    send(QEvent::MouseButtonPress, global, Qt::LeftButton);
    // The intermediate move checks that the end position depends only on the pointer's last offset
    // from the press point: the form ends at before + (-60, 150), not at a sum of the steps.
    send(QEvent::MouseMove, global + QPoint(20, 10), Qt::LeftButton);
    send(QEvent::MouseMove, global + QPoint(-60, 150), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, global + QPoint(-60, 150), Qt::NoButton);
    EXPECT_EQ(form->pos(), before + QPoint(-60, 150));
    // Moving the mouse after the release leaves the box where it is.
    send(QEvent::MouseMove, global + QPoint(100, 100), Qt::NoButton);
    EXPECT_EQ(form->pos(), before + QPoint(-60, 150));
}

TEST(QtTexts, StandardButtonsAndTheFileDialogSpeakRussian)
{
    // Uses Qt's own button box and file dialog to check that Russian Qt translations are loaded.
    // The '&' is removed from No because its caption may carry a mnemonic marker.
    QDialogButtonBox box(QDialogButtonBox::Cancel | QDialogButtonBox::Yes | QDialogButtonBox::No);
    EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text(), "Отмена");
    EXPECT_EQ(box.button(QDialogButtonBox::No)->text().remove('&'), "Нет");
    QFileDialog dialog;
    // The non-native dialog is required so that Qt's own widgets, including the label named
    // fileNameLabel, exist and can be found.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    const auto *fileNameLabel = dialog.findChild<QLabel *>("fileNameLabel");
    ASSERT_NE(fileNameLabel, nullptr);
    EXPECT_FALSE(fileNameLabel->text().contains("File")) << fileNameLabel->text().toStdString();
}

TEST(MessageBox, ButtonsCarryNamesCaptionsAndResultsInTheFixedOrder)
{
    // The buttons are passed out of order with language 1. Sorting by x below recovers the
    // on-screen order, which is expected to be Yes, Cancel, NoToAll, Help.
    auto form = build(MsgButtons({mbCancel, mbNoToAll, mbYes, mbHelp}), 1);
    QList<QPushButton *> buttons = form->findChildren<QPushButton *>();
    std::sort(buttons.begin(), buttons.end(), [](auto *a, auto *b) { return a->x() < b->x(); });
    ASSERT_EQ(buttons.size(), 4);
    EXPECT_EQ(buttons[0]->objectName(), "Yes");
    EXPECT_EQ(buttons[0]->text(), "Да");
    EXPECT_EQ(buttons[1]->objectName(), "Cancel");
    EXPECT_EQ(buttons[1]->text(), "Отмена");
    EXPECT_EQ(buttons[2]->objectName(), "NoToAll");
    EXPECT_EQ(buttons[2]->text(), "Нет для всех");
    EXPECT_EQ(buttons[3]->text(), "Справка");
    EXPECT_EQ(form->windowTitle(), "Подтверждение");
    // Clicking NoToAll must make exec() return mrNoToAll, so each button carries its own modal
    // result.
    QTimer::singleShot(0, form.get(), [&] { buttons[2]->click(); });
    EXPECT_EQ(form->exec(), mrNoToAll);
}

TEST(MessageBox, InForceSettingsGiveAFramelessSkinnedBoxWithRussianCaptions)
{
    // Under the in-force language the box is expected to be skinned. findChild and qobject_cast
    // return null unless the panel and the OK button are the TXi types.
    std::unique_ptr<TMessageForm> form(CreateMsgDlg("x", mtError, MsgButtons({mbOK}), DlgSettings().DlgLanguage));
    EXPECT_TRUE(form->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(form->windowTitle(), "Ошибка");
    EXPECT_NE(form->findChild<TXiPanel *>("ThePanel"), nullptr);
    EXPECT_NE(qobject_cast<TXiButton *>(button(form.get(), "OK")), nullptr);
    EXPECT_NE(form->findChild<QLabel *>("Image"), nullptr);
    EXPECT_EQ(form->font().bold(), true);
    EXPECT_EQ(form->font().pointSize(), 10);
    EXPECT_TRUE(form->mask().isEmpty());  // rounding only without the skinned panel
}

TEST(MessageBox, LongTextWrapsAtHalfTheScreenAndTheBoxGrows)
{
    auto shortBox = build(MsgButtons({mbOK}), 0, "Коротко");
    QString longText;
    // Sixty numbered words are meant to exceed half the screen width, which forces the message
    // label to wrap.
    for (int i = 0; i < 60; ++i)
        longText += QStringLiteral("слово%1 ").arg(i);
    auto longBox = build(MsgButtons({mbOK}), 0, longText);
    const int half = QGuiApplication::primaryScreen()->availableGeometry().width() / 2;
    const QLabel *message = longBox->findChild<QLabel *>("Message");
    ASSERT_NE(message, nullptr);
    EXPECT_LE(message->width(), half);
    // The long box must be taller than the short one by more than one text line, showing that the
    // text wrapped onto more lines instead of widening the box.
    EXPECT_GT(longBox->height(), shortBox->height() + message->fontMetrics().height());
    // Buttons sit below the text and inside the box.
    const QPushButton *ok = button(longBox.get(), "OK");
    // geometry().bottom() is the last pixel row, so a y() greater than it places the button
    // strictly below the text. The next check lets the button end exactly at the box height.
    EXPECT_GT(ok->y(), message->geometry().bottom());
    EXPECT_LE(ok->geometry().bottom(), longBox->height());
}

TEST(InputBox, OkReturnsTheEditedTextAndCancelKeepsTheInitialOne)
{
    QString value;
    int result = -1;
    // The callback replaces the edit text. The test expects OK with the new value, and seen
    // records the title and message the dialog showed.
    auto seen = AnswerNextDialog("OK", [](QDialog *d) { d->findChild<QLineEdit *>("Edit")->setText("10.1.2.3"); });
    EXPECT_TRUE(InputQueryDlg("Поиск по IP", "IP адрес", "192.168.0.1", value, result));
    EXPECT_EQ(value, "10.1.2.3");
    EXPECT_EQ(result, mrOk);
    EXPECT_EQ(seen->title, "Поиск по IP");
    EXPECT_EQ(seen->message, "IP адрес");

    QString initialSeen;
    // In the cancel path the callback checks that the initial text is fully selected and capped at
    // 255 characters, then changes it. InputQueryDlg must still return false and leave value at
    // the initial text.
    AnswerNextDialog("Cancel", [&](QDialog *d) {
        auto *edit = d->findChild<QLineEdit *>("Edit");
        initialSeen = edit->text();
        EXPECT_EQ(edit->selectedText(), initialSeen);
        EXPECT_EQ(edit->maxLength(), 255);
        edit->setText("changed");
    });
    EXPECT_FALSE(InputQueryDlg("Поиск по IP", "IP адрес", "192.168.0.1", value, result));
    EXPECT_EQ(initialSeen, "192.168.0.1");
    EXPECT_EQ(value, "192.168.0.1");
    EXPECT_EQ(result, mrCancel);
}

TEST(InputBox, EnterPressesOkAndCancelCarriesTheInputCaption)
{
    QString value;
    int result = -1;
    QString cancelText;
    AnswerNextDialog("none", [&](QDialog *d) {
        cancelText = d->findChild<QPushButton *>("Cancel")->text();
        EXPECT_TRUE(d->findChild<QPushButton *>("OK")->isDefault());
        // Return goes to the line edit, not to a button, so OK is pressed only because it is the
        // default button.
        QTest::keyClick(d->findChild<QLineEdit *>("Edit"), Qt::Key_Return);
    });
    EXPECT_TRUE(InputQueryDlg("c", "p", "1.1.1.1", value, result));
    EXPECT_EQ(cancelText, DlgCaptions[DlgSettings().DlgLanguage][0]);
}

TEST(Gradient, FewerThanTwoColoursIsAMathError)
{
    QImage img(4, 4, QImage::Format_RGB32);
    QPainter p(&img);
    // FAIL runs only if DrawGradient does not throw for a single colour, and the exception message
    // is compared exactly.
    try {
        DrawGradient(p, img.rect(), gdTopToBottom, {Qt::red});
        FAIL() << "no error";
    } catch (const EMathError &e) {
        EXPECT_STREQ(e.what(), "Please specify at least two colors");
    }
}

TEST(Gradient, BlendsLineByLineAndRestoresThePen)
{
    QImage img(3, 11, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    const QPen pen(Qt::green, 3, Qt::DashLine);
    p.setPen(pen);
    DrawGradient(p, img.rect(), gdTopToBottom, {QColor(0, 0, 0), QColor(100, 200, 10)});
    // The pen must equal the caller's pen after drawing, so DrawGradient restores what it changes.
    EXPECT_EQ(p.pen(), pen);
    // Painting is ended before reading pixels so that everything drawn is in the image.
    p.end();
    // One segment of 11 lines: k runs 0..10, colour = from + (to - from) * k / 10.
    EXPECT_EQ(QColor(img.pixel(1, 0)), QColor(0, 0, 0));
    // Row 5 is halfway through k = 0..10, giving (100*5/10, 200*5/10, 10*5/10) = (50, 100, 5).
    EXPECT_EQ(QColor(img.pixel(1, 5)), QColor(50, 100, 5));
    EXPECT_EQ(QColor(img.pixel(2, 10)), QColor(100, 200, 10));

    QImage wide(9, 2, QImage::Format_RGB32);
    QPainter q(&wide);
    DrawGradient(q, wide.rect(), gdLeftToRight, {QColor(0, 0, 0), QColor(80, 80, 80), QColor(80, 0, 0)});
    q.end();
    // Two segments: s = round(9 / 2) = 5; the second covers x = 5..8 with k 0..3.
    EXPECT_EQ(QColor(wide.pixel(4, 0)), QColor(64, 64, 64));
    // Column 5 starts the second segment at k = 0, so it shows the middle colour exactly.
    EXPECT_EQ(QColor(wide.pixel(5, 1)), QColor(80, 80, 80));
    // Column 8 is k = 3 of 3, so it shows the last colour exactly.
    EXPECT_EQ(QColor(wide.pixel(8, 1)), QColor(80, 0, 0));
}
