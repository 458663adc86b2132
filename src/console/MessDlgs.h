// The window's modal message boxes and its one-line input box, built at run time
// from the unit-wide settings below.
#pragma once

#include <QColor>
#include <QDialog>
#include <QFont>
#include <QFrame>
#include <QPushButton>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QVector>

#include <array>
#include <stdexcept>

class QPainter;

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// Buttons in their fixed order on a dialog.
enum TMsgDlgBtn { mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll, mbYesToAll,
                  mbHelp, mbClose };
using TMsgDlgButtons = unsigned;  // a set of TMsgDlgBtn, bit n for button n
constexpr TMsgDlgButtons MsgButtons(std::initializer_list<TMsgDlgBtn> list)
{
    TMsgDlgButtons set = 0;
    for (TMsgDlgBtn b : list)
        set |= 1u << b;
    return set;
}

// Modal results.
enum : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6, mrNo = 7,
             mrAll = 12, mrNoToAll = 13, mrYesToAll = 14 };

// Unit-wide settings; SetDlgDefaultsInForce() gives the values the window runs with.
struct TDlgSettings {
    int DlgLanguage = 0;  // 0 English, 1 Russian
    bool DlgBorder = true;
    bool DlgGradient = false;
    bool DlgSkinPanel = false;   // the panel and buttons come in the one skin there is, sky
    bool DlgSkinButtons = false;
    bool DlgCustomFont = false;
    QFont DlgFont;
    bool DlgRounded = false;
};
TDlgSettings &DlgSettings();
// The settings the main window's unit puts in force at program start.
void SetDlgDefaultsInForce();

extern const std::array<std::array<const char *, 18>, 2> DlgCaptions;
extern const std::array<const char *, 12> DlgButtonNames;
extern const std::array<int, 12> DlgModalResults;

// A math error of the gradient painter.
class EMathError : public std::domain_error {
public:
    using std::domain_error::domain_error;
};

enum TGradientDirection { gdTopToBottom, gdLeftToRight };
// Paints rect with one-pixel lines blending from colour to colour; throws EMathError
// when fewer than two colours are given. The painter's pen is restored afterwards.
void DrawGradient(QPainter &canvas, const QRect &rect, TGradientDirection direction,
                  const QVector<QColor> &colors);

// Average character width (of "A".."Z" and "a".."z" in a row) and character height.
QSize GetAveCharSize(const QFont &font);

// A panel in the sky skin's colours (a light body, a dark edge and text colour).
class TXiPanel : public QFrame {
    Q_OBJECT
public:
    explicit TXiPanel(QWidget *parent = nullptr);
    QColor darkColor() const;
};

// A push button in the sky skin's colours.
class TXiButton : public QPushButton {
    Q_OBJECT
public:
    explicit TXiButton(QWidget *parent = nullptr);
};

class TMessageForm : public QDialog {
    Q_OBJECT
public:
    // CreateNew: an empty frameless or framed form with the unit's font.
    explicit TMessageForm(QWidget *owner = nullptr);
    ~TMessageForm() override;

    int helpContext() const { return FHelpContext; }
    void setHelpContext(int ctx) { FHelpContext = ctx; }
    // The button that Escape presses; null when the dialog has none.
    QPushButton *cancelButton() const { return FCancel; }
    void setCancelButton(QPushButton *b) { FCancel = b; }
    void reject() override;

protected:
    void paintEvent(QPaintEvent *event) override;
    // A box without a frame has no title bar to move it by: its background is the
    // drag area, so that it can be moved off what it covers.
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private slots:
    void HelpButtonClick();

private:
    int FHelpContext = 0;
    QPushButton *FCancel = nullptr;
    bool FDragging = false;
    QPoint FDragOffset;  // the press point relative to the window's top-left corner
};

// Builds the dialog without showing it.
TMessageForm *CreateMsgDlg(const QString &Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int Language);
int MsgDlgPos(const QString &Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int Language, int HelpCtx,
              int X, int Y);
int MsgDlg(const QString &Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx);
int ErrorMsg(const QString &Msg);
// A question with Yes and No whose default (and Escape) answer is No: for everything that
// stops work, reboots or trusts. True when the operator answered Yes.
bool ConfirmMsg(const QString &Msg);
int InfoMsg(const QString &Msg);
// True and the edited text in Value when closed with OK; else false and Value holds
// the initial text. ModalResult receives how the box was closed.
bool InputQueryDlg(const QString &ACaption, const QString &APrompt, const QString &Initial, QString &Value,
                   int &ModalResult);
