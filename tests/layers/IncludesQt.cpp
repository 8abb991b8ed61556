// SPDX-License-Identifier: MIT
// Compiled with a layer's own compile settings by tests/layers.cmake: only a layer that may use Qt compiles it.
#include <QObject>

int layerProbe()
{
    return QObject().objectName().size();
}
