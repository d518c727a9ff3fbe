# Moves with undo and redo, deleting lists and folders, emptying Deleted, marking as read.
target_sources(tw_sync PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/TarnwickServiceMovesPrivate.h
    ${CMAKE_CURRENT_LIST_DIR}/TarnwickServiceMoves.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TarnwickServiceUndo.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TarnwickServiceDeletes.cpp
)