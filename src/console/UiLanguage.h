// The language of Qt's own texts (standard buttons, the file dialog, the network and
// certificate messages Qt writes).
#pragma once

// Installs Qt's own Russian translations into the running application; false when they
// are not installed (the texts then stay English).
bool LoadQtRussian();
