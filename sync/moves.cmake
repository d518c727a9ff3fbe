# Moves with undo and redo, deleting lists and folders, emptying Deleted, marking as read.
target_sources(tw_sync PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/Deletions.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Deletions.h
    ${CMAKE_CURRENT_LIST_DIR}/MoveCoordinator.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MoveCoordinator.h
    ${CMAKE_CURRENT_LIST_DIR}/MoveRequest.h
    ${CMAKE_CURRENT_LIST_DIR}/MoveUndo.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MoveUndo.h
)
