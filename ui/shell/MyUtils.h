#pragma once

#include <QRect>
#include <QSize>
#include <QString>

class QFont;
class QLocalSocket;

// Average character size (X, Y) of a font: X is the width of "A".."Z""a".."z" divided by 52,
// truncated; Y is the height of that text.
QSize AverageCharSize(const QFont &font);

// a * b / c with a 64-bit intermediate, rounded to the nearest integer (halves away from zero);
// -1 when c is 0 or the result does not fit in an int.
int MulDiv(int a, int b, int c);

// Where the prompt dialog puts its controls, in client coordinates.
struct PromptGeometry {
    int clientWidth = 0;
    int clientHeight = 0;
    int promptMaxWidth = 0;
    QRect prompt; // the label at its wrapped height
    QRect edit;
    QRect ok;
    QRect cancel;
};

// The prompt dialog's layout for the average character size of its font, the prompt label's
// height after wrapping and the edit box's height.
PromptGeometry promptGeometry(QSize charSize, int promptHeight, int editHeight);

// A modal one-line prompt built in code. Returns true only when closed with "Ok"; then value
// holds the typed text. Otherwise value is left as it was.
bool PromptText(const QString &caption, const QString &prompt, bool masked, QString &value);

// Modifier flags of PostKeyToWindow.
enum PostKeyShift : unsigned {
    PostKeyShiftFlag = 1,
    PostKeyAltFlag = 2,
    PostKeyCtrlFlag = 4,
    PostKeyLeftButton = 8,
    PostKeyRightButton = 16,
    PostKeyMiddleButton = 32,
};

// Sends a key down and key up (virtual-key code, modifier flags, extended-key flag, pause in
// milliseconds between the two) to the main window of another running instance, reached through
// the connected socket `window`. Does nothing when the socket is null or not connected. Does not
// wait for the other side to handle the key.
void PostKeyToWindow(QLocalSocket *window, quint16 key, unsigned shift, bool specialKey,
                     int pauseMs);
