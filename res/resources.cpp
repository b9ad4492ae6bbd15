/*
 * Registers the compiled-in resource file named resources with Qt's resource system.
 */
#include "resources.h"

#include <QtCore/QtGlobal>

void InitResources() {
    Q_INIT_RESOURCE(resources);
}
