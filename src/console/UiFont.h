// The face the window and its dialogs are drawn in.
#pragma once

#include <QString>

// Tahoma where the system has it, else a face with Cyrillic letters of similar width.
QString UiFontFamily();
