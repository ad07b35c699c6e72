#include "explorer/explorer_module.h"

#include "explorer/namespace_service.h"
#include "workbench/active_connection.h"
#include "workbench/workbench.h"

namespace tolvex {

void RegisterExplorer(Workbench &wb) {
    auto *service = new NamespaceService(wb.window());
    ActiveConnection *conn = &wb.connection();
    service->connectionString = [conn] { return conn->Active(); };
    QObject::connect(conn, &ActiveConnection::refreshNamespaceRequested, service, &NamespaceService::Refresh);
    wb.provide<NamespaceService>(service);
}

} // namespace tolvex
