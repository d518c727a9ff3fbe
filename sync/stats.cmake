# The Nexil pane's figures, read from the store file on the statistics context.
target_sources(tw_sync PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/ExtStatsService.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ExtStatsService.h
)
