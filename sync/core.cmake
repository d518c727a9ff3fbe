# The coordinator's core: construction, services and network state, refresh counters,
# polling and IDLE, the sync order, the folder sync and message bodies.
target_sources(tw_sync PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/AccountFacts.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AccountFacts.h
    ${CMAKE_CURRENT_LIST_DIR}/AccountSyncFolder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AccountSyncFolder.h
    ${CMAKE_CURRENT_LIST_DIR}/ConnectionState.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ConnectionState.h
    ${CMAKE_CURRENT_LIST_DIR}/EngineServices.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EngineServices.h
    ${CMAKE_CURRENT_LIST_DIR}/FolderSync.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FolderSync.h
    ${CMAKE_CURRENT_LIST_DIR}/MessageBodies.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MessageBodies.h
    ${CMAKE_CURRENT_LIST_DIR}/Poller.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Poller.h
    ${CMAKE_CURRENT_LIST_DIR}/RefreshCounters.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RefreshCounters.h
    ${CMAKE_CURRENT_LIST_DIR}/SyncScheduler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SyncScheduler.h
    ${CMAKE_CURRENT_LIST_DIR}/TarnwickService.cpp
)
target_link_libraries(tw_sync PRIVATE tw_platform_services)
