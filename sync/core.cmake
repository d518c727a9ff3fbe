# The coordinator's core: construction, services and network state, refresh counters,
# polling and IDLE, the sync order, the folder sync and message bodies.
target_sources(tw_sync PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/TarnwickService.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TarnwickServiceBodies.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TarnwickServicePolling.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TarnwickServiceSync.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TarnwickServiceSyncState.h
)
target_link_libraries(tw_sync PRIVATE tw_platform_services)
