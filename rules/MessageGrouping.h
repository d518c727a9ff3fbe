#pragma once

#include "rules/MessageInterface.h"

#include <QString>

#include <concepts>
#include <unordered_map>
#include <vector>

namespace tarnwick {

// Anything that reaches a message record by `->`: a raw, shared or guarded pointer.
template<class Ref>
concept MessageRef = requires(const Ref &ref)
{
    static_cast<bool>(ref);
    {
        ref->folderPath()
        } -> std::convertible_to<QString>;
    {
        ref->folderAccountAddress()
        } -> std::convertible_to<QString>;
};

// Splits a batch of messages by a text key, keeping input order inside each group and
// skipping messages whose key is empty. The map's keys carry no order.
template<MessageRef Ref, class KeyOf>
std::unordered_map<QString, std::vector<Ref>> groupMessages(const std::vector<Ref> &messages,
                                                            KeyOf keyOf)
{
    std::unordered_map<QString, std::vector<Ref>> groups;
    for (const Ref &message : messages) {
        if (!message)
            continue;
        const QString key = keyOf(message);
        if (key.isEmpty())
            continue;
        groups[key].push_back(message);
    }
    return groups;
}

template<MessageRef Ref>
std::unordered_map<QString, std::vector<Ref>>
groupMessagesByFolder(const std::vector<Ref> &messages)
{
    return groupMessages(messages, [](const Ref &m) { return QString(m->folderPath()); });
}

template<MessageRef Ref>
std::unordered_map<QString, std::vector<Ref>>
groupMessagesByAccountAddress(const std::vector<Ref> &messages)
{
    return groupMessages(messages, [](const Ref &m) { return QString(m->folderAccountAddress()); });
}

} // namespace tarnwick
