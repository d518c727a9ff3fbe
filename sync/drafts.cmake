# Drafts: the compose windows' local drafts, and the coordinator's side of sending.
target_sources(tw_sync PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/DraftStore.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DraftStore.h
)
