#include "platform/qt/CageReadersBus.h"

#include "foundation/CXDebug.h"
#include "platform/posix/CXRootsReadersBus.h"

#include <QtCore/QMetaObject>
#include <QtCore/QObject>
#include <QtGui/QAccessible>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

bool CageReadersBusJoin()
{
    const char* address = getenv("AT_SPI_BUS_ADDRESS");
    if (!address || !*address || strcmp(address, kCXNoReadersBus) == 0)
        return false;
    // Asking makes the bridge, which connects to the address there and then.
    if (QAccessible::isActive())
        return true;
    // The bridge is the platform's own object; the toolkit names it only among its internal symbols.
    // Its first base is QObject, so its address is that object's, whose class is checked before its
    // notice is sent.
    using Instance = void* (*)();
    void* symbol = dlsym(RTLD_DEFAULT, "_ZN20QSpiAccessibleBridge8instanceEv");
    QObject* bridge = symbol ? static_cast<QObject*>(reinterpret_cast<Instance>(symbol)()) : nullptr;
    if (!bridge || strcmp(bridge->metaObject()->className(), "QSpiAccessibleBridge") != 0) {
        CXDebugPrint("CageReadersBusJoin> the toolkit has no accessibility bridge to serve the reader's bus");
        return false;
    }
    if (!QMetaObject::invokeMethod(bridge, "enabledChanged", Qt::DirectConnection, Q_ARG(bool, true)))
        CXDebugPrint("CageReadersBusJoin> the toolkit's accessibility bridge took no notice");
    return QAccessible::isActive();
}
