/*
 * Builds message and input boxes in code rather than from a form: sizes come from the font's
 * average character size in dialog units, with X/4 for horizontal and Y/8 for vertical.
 * CreateMsgDlg lays out the icon, the wrapped text and a centred row of buttons, then applies
 * rounding and fits the skin panel to the final size. Most of the appearance comes from the shared
 * TDlgSettings, which is read when each box is built; only the gradient background is checked at
 * every paint. Each button ends the dialog with the modal result from DlgModalResults, and Escape
 * clicks the cancel button the builder chose.
 */
#include "MessDlgs.h"

#include "UiFont.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QStyle>
#include <QWindow>

#include <algorithm>
#include <memory>

// Row 0 is English and row 1 is Russian. Index 0 is the input box's cancel caption, indices 1 to 4
// are titles by TMsgDlgType plus one, and indices 6 to 17 are button captions by TMsgDlgBtn plus
// six.
const std::array<std::array<const char *, 18>, 2> DlgCaptions = {{
    {"Cancel", "Warning", "Error", "Information", "Confirm", "", "Yes", "No", "OK", "Cancel", "Abort", "Retry",
     "Ignore", "All", "No to all", "Yes to all", "Help", ""},
    {"Отмена", "Предупреждение", "Ошибка", "Информация", "Подтверждение", "", "Да", "Нет", "OK", "Отмена", "Стоп",
     "Повтор", "Пропустить", "Все", "Нет для всех", "Да для всех", "Справка", ""},
}};

// These are indexed by TMsgDlgBtn and serve as the buttons' object names, which ConfirmMsg uses to
// find its buttons.
const std::array<const char *, 12> DlgButtonNames = {"Yes", "No", "OK", "Cancel", "Abort", "Retry",
                                                     "Ignore", "All", "NoToAll", "YesToAll", "Help", ""};

// Help and Close map to mrNone; Help never ends the dialog through this table.
const std::array<int, 12> DlgModalResults = {mrYes, mrNo, mrOk, mrCancel, mrAbort, mrRetry,
                                             mrIgnore, mrAll, mrNoToAll, mrYesToAll, mrNone, mrNone};

namespace {

constexpr int CaptionInputCancel = 0;
constexpr int CaptionFirstTitle = 1;
constexpr int CaptionFirstButton = 6;
constexpr int IconSize = 32;
// Rounded corners and the gradient background of a box without the skinned panel.
constexpr int CornerRadius = 40;
const QColor GradientFrom(0x00, 0x00, 0x80);
const QColor GradientTo(0x00, 0x00, 0x00);

// Rounded a·b/c, as dialog-unit arithmetic wants it.
int MulDiv(int a, int b, int c)
{
    // Adding c/2 before dividing rounds to the nearest value instead of truncating. For example,
    // MulDiv(8, 7, 4) = (56 + 2) / 4 = 14.
    return static_cast<int>((static_cast<long long>(a) * b + c / 2) / c);
}

bool hasButton(TMsgDlgButtons set, TMsgDlgBtn b)
{
    // Bit b of the set stands for button b, the same layout that MsgButtons builds.
    return (set >> b) & 1u;
}

QStyle::StandardPixmap iconOf(TMsgDlgType type)
{
    switch (type) {
    case mtWarning: return QStyle::SP_MessageBoxWarning;
    case mtError: return QStyle::SP_MessageBoxCritical;
    case mtInformation: return QStyle::SP_MessageBoxInformation;
    case mtConfirmation: return QStyle::SP_MessageBoxQuestion;
    case mtCustom: break;
    }
    // mtCustom gets no icon, since CreateMsgDlg skips the image for it.
    return QStyle::SP_CustomBase;
}

QRect screenRect()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    // The fallback size is used when no primary screen exists, so that layout and centring still
    // work.
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

void centreOnScreen(QWidget *w)
{
    const QRect s = screenRect();
    w->move(s.x() + (s.width() - w->width()) / 2, s.y() + (s.height() - w->height()) / 2);
}

void applyBorder(QWidget *w)
{
    Qt::WindowFlags flags = Qt::Dialog;
    if (!DlgSettings().DlgBorder)
        flags |= Qt::FramelessWindowHint;
    // Setting the flags replaces all earlier ones; it runs before the form is shown.
    w->setWindowFlags(flags);
}

// Rounded corners without a skinned panel: the window's shape is a rounded rectangle.
void applyRounding(QWidget *w)
{
    const TDlgSettings &s = DlgSettings();
    if (!s.DlgRounded || s.DlgSkinPanel)
        return;
    // A skinned panel gives its own rounded border, so the mask is applied only without one.
    w->setWindowFlags(w->windowFlags() | Qt::FramelessWindowHint);
    if (s.DlgBorder)
        w->resize(w->width(), w->height() - 35);
    QPainterPath path;
    const qreal r = CornerRadius / 2.0;
    path.addRoundedRect(QRectF(0, 0, w->width(), w->height()), r, r);
    // The mask covers the window's current size, so any later resize leaves the old mask in place.
    w->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

// The parent of a dialog's contents: a skinned panel filling the form, or the form.
QWidget *contentsParent(QWidget *form)
{
    const TDlgSettings &s = DlgSettings();
    if (!s.DlgSkinPanel)
        return form;
    auto *panel = new TXiPanel(form);
    // fitPanel finds the panel by this object name after the form's final resize.
    panel->setObjectName(QStringLiteral("ThePanel"));
    panel->setGeometry(form->rect());
    return panel;
}

QPushButton *makeButton(QWidget *parent)
{
    if (DlgSettings().DlgSkinButtons)
        return new TXiButton(parent);
    return new QPushButton(parent);
}

void fitPanel(QWidget *form)
{
    if (auto *panel = form->findChild<TXiPanel *>(QStringLiteral("ThePanel")))
        panel->setGeometry(form->rect());
}

}  // namespace

TDlgSettings &DlgSettings()
{
    // The lambda runs once, on the first call. Verdana is only the default font; it is used only
    // while DlgCustomFont is set.
    static TDlgSettings settings = [] {
        TDlgSettings s;
        s.DlgFont = QFont(QStringLiteral("Verdana"), 10, QFont::Bold);
        return s;
    }();
    return settings;
}

void SetDlgDefaultsInForce()
{
    TDlgSettings &s = DlgSettings();
    // The window speaks Russian, its boxes too.
    s.DlgLanguage = 1;
    s.DlgBorder = false;
    s.DlgGradient = true;
    s.DlgSkinPanel = true;
    s.DlgSkinButtons = true;
    s.DlgCustomFont = true;
    // Dialogs built after this call use these values; boxes already built keep their layout.
    s.DlgFont = QFont(UiFontFamily(), 10, QFont::Bold);
    s.DlgRounded = true;
}

void DrawGradient(QPainter &canvas, const QRect &rect, TGradientDirection direction, const QVector<QColor> &colors)
{
    if (colors.size() < 2)
        throw EMathError("Please specify at least two colors");
    const QPen saved = canvas.pen();
    const int extent = direction == gdLeftToRight ? rect.width() : rect.height();
    const int n = static_cast<int>(colors.size()) - 1;
    const int s = static_cast<int>(std::lround(static_cast<double>(extent) / n));
    QPen pen(Qt::SolidLine);
    pen.setWidth(1);
    for (int j = 0; j < n; ++j) {
        const bool last = j == n - 1;
        // The last segment runs to extent - 1, absorbing the rounding so that the lines end
        // exactly at the rectangle's edge.
        const int lastK = last ? extent - j * s - 1 : s;
        const QColor &a = colors[j];
        const QColor &b = colors[j + 1];
        for (int k = 0; k <= lastK; ++k) {
            // Integer blending from a to b over lastK steps; the guard avoids a division by zero
            // for a one-line segment.
            auto blend = [&](int from, int to) { return lastK == 0 ? from : from + (to - from) * k / lastK; };
            pen.setColor(QColor(blend(a.red(), b.red()), blend(a.green(), b.green()), blend(a.blue(), b.blue())));
            canvas.setPen(pen);
            const int pos = j * s + k;
            if (direction == gdLeftToRight)
                canvas.drawLine(rect.left() + pos, rect.top(), rect.left() + pos, rect.bottom());
            else
                canvas.drawLine(rect.left(), rect.top() + pos, rect.right(), rect.top() + pos);
        }
    }
    canvas.setPen(saved);
}

QSize GetAveCharSize(const QFont &font)
{
    const QFontMetrics fm(font);
    const int width = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The width is the total for 52 letters divided by 52, truncated.
    return QSize(width / 52, fm.height());
}

// The sky skin: a pale blue body, a mid blue edge and dark blue text.
TXiPanel::TXiPanel(QWidget *parent) : QFrame(parent)
{
    setAutoFillBackground(false);
    setStyleSheet(QStringLiteral(
        "TXiPanel { border: 2px solid #4A8FD4; border-radius: 6px;"
        " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #F4FAFF, stop:1 #C9E3FA); }"));
}

QColor TXiPanel::darkColor() const
{
    // This is the same dark blue as TXiButton's text, used for labels placed on the panel.
    return QColor(0x12, 0x3E, 0x6E);
}

TXiButton::TXiButton(QWidget *parent) : QPushButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral(
        "TXiButton { color: #123E6E; border: 1px solid #4A8FD4; border-radius: 4px; padding: 2px 8px;"
        " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #FFFFFF, stop:1 #B7D8F6); }"
        "TXiButton:hover { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #FFFFFF, stop:1 #D4E9FB); }"
        "TXiButton:pressed { background: #9CC8F0; }"
        "TXiButton:default { border: 2px solid #1F66B3; }"
        "TXiButton:focus { border: 2px solid #1F66B3; }"));
}

TMessageForm::TMessageForm(QWidget *owner) : QDialog(owner)
{
    // The message-box font is the fallback; the custom font replaces it when enabled.
    setFont(QApplication::font("QMessageBox"));
    if (DlgSettings().DlgCustomFont)
        setFont(DlgSettings().DlgFont);
    applyBorder(this);
}

TMessageForm::~TMessageForm() = default;  // the window's mask goes with the window

void TMessageForm::reject()
{
    // Escape acts as the cancel button; a dialog without one cannot be escaped.
    if (FCancel)
        FCancel->click();
}

void TMessageForm::paintEvent(QPaintEvent *event)
{
    const TDlgSettings &s = DlgSettings();
    // With a skinned panel the panel paints the background, so the gradient is drawn only without
    // one.
    if (s.DlgGradient && !s.DlgSkinPanel) {
        QPainter p(this);
        DrawGradient(p, rect(), gdTopToBottom, {GradientFrom, GradientTo});
        return;
    }
    QDialog::paintEvent(event);
}

void TMessageForm::mousePressEvent(QMouseEvent *event)
{
    // Only a frameless window is dragged by its background; a framed one keeps the default
    // handling.
    if (event->button() != Qt::LeftButton || !(windowFlags() & Qt::FramelessWindowHint)) {
        QDialog::mousePressEvent(event);
        return;
    }
    // The window manager moves the window where it can; elsewhere it follows the mouse.
    if (windowHandle() && windowHandle()->startSystemMove()) {
        event->accept();
        return;
    }
    FDragging = true;
    // The offset from the frame's top-left corner keeps the window fixed under the cursor while
    // moving.
    FDragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
    event->accept();
}

void TMessageForm::mouseMoveEvent(QMouseEvent *event)
{
    if (!FDragging || !(event->buttons() & Qt::LeftButton)) {
        QDialog::mouseMoveEvent(event);
        return;
    }
    move(event->globalPosition().toPoint() - FDragOffset);
    event->accept();
}

void TMessageForm::mouseReleaseEvent(QMouseEvent *event)
{
    if (FDragging && event->button() == Qt::LeftButton) {
        FDragging = false;
        event->accept();
        return;
    }
    QDialog::mouseReleaseEvent(event);
}

void TMessageForm::HelpButtonClick()
{
    // The tool ships no help file; the button is kept for callers that ask for it.
}

TMessageForm *CreateMsgDlg(const QString &Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int Language)
{
    const TDlgSettings &s = DlgSettings();
    // Any language outside 0 and 1 is clamped, so indexing DlgCaptions stays in range.
    const int lang = std::clamp(Language, 0, 1);
    auto *form = new TMessageForm(nullptr);
    if (s.DlgCustomFont)
        form->setFont(s.DlgFont);

    const QSize ave = GetAveCharSize(form->font());
    const int X = ave.width();
    const int Y = ave.height();
    const int horzMargin = MulDiv(8, X, 4);
    const int vertMargin = MulDiv(8, Y, 8);
    const int horzSpacing = MulDiv(10, X, 4);
    const int vertSpacing = MulDiv(10, Y, 8);
    const int buttonWidth = MulDiv(50, X, 4);
    const int buttonHeight = MulDiv(14, Y, 8);
    const int buttonGap = MulDiv(4, X, 4);

    const QFont textFont = s.DlgFont;
    // The text wraps within half the screen's width; its height follows from the wrapping.
    const QRect textRect = QFontMetrics(textFont).boundingRect(QRect(0, 0, screenRect().width() / 2, 0),
                                                              Qt::TextWordWrap, Msg);
    const bool withIcon = DlgType != mtCustom;
    int iconTextWidth = textRect.width();
    int iconTextHeight = textRect.height();
    if (withIcon) {
        iconTextWidth += horzSpacing + IconSize;
        iconTextHeight = std::max(iconTextHeight, IconSize);
    }

    QVector<TMsgDlgBtn> buttons;
    // Buttons are placed in enum order, whatever order the caller listed them in.
    for (int b = mbYes; b <= mbClose; ++b)
        if (hasButton(Buttons, TMsgDlgBtn(b)))
            buttons << TMsgDlgBtn(b);
    const int count = static_cast<int>(buttons.size());
    // For example, two buttons 100 wide with a gap of 8 give a group width of 208; no buttons give
    // 0.
    const int groupWidth = count > 0 ? count * buttonWidth + (count - 1) * buttonGap : 0;
    const int clientWidth = std::max(iconTextWidth, groupWidth) + 2 * horzMargin;
    const int clientHeight = iconTextHeight + buttonHeight + vertSpacing + 2 * vertMargin;
    form->resize(clientWidth, clientHeight);
    centreOnScreen(form);

    // Labels and buttons are parented to host, so they sit on the skinned panel when there is one.
    QWidget *host = contentsParent(form);
    form->setWindowTitle(DlgType == mtCustom ? QApplication::applicationName()
                                             : QString::fromUtf8(DlgCaptions[lang][CaptionFirstTitle + DlgType]));

    int textLeft = horzMargin;
    if (withIcon) {
        auto *image = new QLabel(host);
        image->setObjectName(QStringLiteral("Image"));
        image->setGeometry(horzMargin, vertMargin, IconSize, IconSize);
        image->setPixmap(form->style()->standardIcon(iconOf(DlgType)).pixmap(IconSize, IconSize));
        textLeft += IconSize + horzSpacing;
    }
    auto *message = new QLabel(Msg, host);
    message->setObjectName(QStringLiteral("Message"));
    message->setWordWrap(true);
    message->setFont(textFont);
    message->setAttribute(Qt::WA_TranslucentBackground);
    message->setGeometry(textLeft, vertMargin, textRect.width(), textRect.height());
    if (auto *panel = qobject_cast<TXiPanel *>(host))
        message->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(panel->darkColor().name()));

    // The default prefers OK, then Yes; the cancel button prefers Cancel, then No, then OK, so a
    // Yes/No box cancels with No.
    const TMsgDlgBtn defaultButton = hasButton(Buttons, mbOK) ? mbOK : hasButton(Buttons, mbYes) ? mbYes : mbRetry;
    const TMsgDlgBtn cancelButton = hasButton(Buttons, mbCancel) ? mbCancel : hasButton(Buttons, mbNo) ? mbNo : mbOK;
    // Starting at half the spare width centres the button row under the text.
    int x = (clientWidth - groupWidth) / 2;
    const int y = iconTextHeight + vertMargin + vertSpacing;
    for (TMsgDlgBtn b : buttons) {
        QPushButton *button = makeButton(host);
        button->setObjectName(QLatin1String(DlgButtonNames[b]));
        button->setText(QString::fromUtf8(DlgCaptions[lang][CaptionFirstButton + b]));
        button->setGeometry(x, y, buttonWidth, buttonHeight);
        // Enter presses the focused button; without focus on a button, the default one.
        button->setAutoDefault(true);
        const int result = DlgModalResults[b];
        if (b == mbHelp)
            QObject::connect(button, &QPushButton::clicked, form, [form] { QMetaObject::invokeMethod(form, "HelpButtonClick"); });
        else
            QObject::connect(button, &QPushButton::clicked, form, [form, result] { form->done(result); });
        if (b == defaultButton) {
            button->setDefault(true);
            button->setFocus();
        }
        if (b == cancelButton)
            form->setCancelButton(button);
        x += buttonWidth + buttonGap;
    }
    // Rounding may resize the form, so the panel is fitted afterwards to cover the final size.
    applyRounding(form);
    fitPanel(form);
    return form;
}

int MsgDlgPos(const QString &Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int Language, int HelpCtx, int X,
              int Y)
{
    // The form has no parent; unique_ptr deletes it once exec returns.
    std::unique_ptr<TMessageForm> form(CreateMsgDlg(Msg, DlgType, Buttons, Language));
    form->setHelpContext(HelpCtx);
    // A negative X or Y keeps the centred position on that axis.
    if (X >= 0)
        form->move(X, form->y());
    if (Y >= 0)
        form->move(form->x(), Y);
    return form->exec();
}

int MsgDlg(const QString &Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx)
{
    // The language comes from the shared settings rather than from the caller.
    return MsgDlgPos(Msg, DlgType, Buttons, DlgSettings().DlgLanguage, HelpCtx, -1, -1);
}

int ErrorMsg(const QString &Msg)
{
    return MsgDlg(Msg, mtError, MsgButtons({mbOK}), 0);
}

bool ConfirmMsg(const QString &Msg)
{
    std::unique_ptr<TMessageForm> form(
        CreateMsgDlg(Msg, mtConfirmation, MsgButtons({mbYes, mbNo}), DlgSettings().DlgLanguage));
    // Enter alone must never stop work or reboot: No is the default answer.
    auto *yes = form->findChild<QPushButton *>(QLatin1String(DlgButtonNames[mbYes]));
    auto *no = form->findChild<QPushButton *>(QLatin1String(DlgButtonNames[mbNo]));
    yes->setDefault(false);
    no->setDefault(true);
    no->setFocus();
    return form->exec() == mrYes;
}

int InfoMsg(const QString &Msg)
{
    return MsgDlg(Msg, mtInformation, MsgButtons({mbOK}), 0);
}

bool InputQueryDlg(const QString &ACaption, const QString &APrompt, const QString &Initial, QString &Value,
                   int &ModalResult)
{
    Value = Initial;
    const TDlgSettings &s = DlgSettings();
    const int lang = std::clamp(s.DlgLanguage, 0, 1);
    // The form lives on the stack, so the edit can still be read after exec and is deleted with
    // the form.
    TMessageForm form(nullptr);
    form.setObjectName(QStringLiteral("InputQueryDlg"));
    form.setWindowTitle(ACaption);
    const QSize ave = GetAveCharSize(form.font());
    const int X = ave.width();
    const int Y = ave.height();
    // The box is 180 by 63 dialog units: for example, with X = 7 it is 315 pixels wide.
    form.resize(MulDiv(180, X, 4), MulDiv(63, Y, 8));
    centreOnScreen(&form);
    QWidget *host = contentsParent(&form);

    auto *prompt = new QLabel(APrompt, host);
    prompt->setObjectName(QStringLiteral("Prompt"));
    prompt->move(MulDiv(8, X, 4), MulDiv(8, Y, 8));
    prompt->adjustSize();
    if (auto *panel = qobject_cast<TXiPanel *>(host))
        prompt->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(panel->darkColor().name()));

    auto *edit = new QLineEdit(host);
    edit->setObjectName(QStringLiteral("Edit"));
    // Input is capped at 255 characters.
    edit->setMaxLength(255);
    edit->setText(Initial);
    edit->setGeometry(MulDiv(8, X, 4), MulDiv(19, Y, 8), MulDiv(164, X, 4), edit->sizeHint().height());
    edit->selectAll();
    edit->setFocus();

    const int top = MulDiv(41, Y, 8);
    const int w = MulDiv(50, X, 4);
    const int h = MulDiv(14, Y, 8);
    QPushButton *ok = makeButton(host);
    ok->setObjectName(QStringLiteral("OK"));
    ok->setText(QStringLiteral("OK"));
    ok->setGeometry(MulDiv(38, X, 4), top, w, h);
    // OK is the default, so Enter in the edit accepts the text.
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, &form, [&form] { form.done(mrOk); });
    QPushButton *cancel = makeButton(host);
    cancel->setObjectName(QStringLiteral("Cancel"));
    cancel->setText(QString::fromUtf8(DlgCaptions[lang][CaptionInputCancel]));
    cancel->setGeometry(MulDiv(92, X, 4), top, w, h);
    cancel->setAutoDefault(true);
    QObject::connect(cancel, &QPushButton::clicked, &form, [&form] { form.done(mrCancel); });
    // Escape clicks Cancel, which closes the box with mrCancel.
    form.setCancelButton(cancel);
    applyRounding(&form);
    fitPanel(&form);

    ModalResult = form.exec();
    // Any result other than OK leaves Value at the initial text set above.
    if (ModalResult != mrOk)
        return false;
    Value = edit->text();
    return true;
}
