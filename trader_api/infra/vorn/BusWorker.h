// What the receiver and handler threads share: the member's parts both act on (the system,
// the groups, the control queue the receiver fills and the handler drains, and delivery,
// which a member may run without) and the bus thread that runs the worker's loop.
#pragma once

#include "infra/vorn/VornThreads.h"

namespace OXA {
namespace VORN {

class CAppMsgDeliver;
class CControlQueue;
class CGroupsManager;
class CVornSystem;

class CBusWorker {
public:
    CBusWorker(CVornSystem& system, CGroupsManager& groups, CControlQueue& queue, CAppMsgDeliver* deliver)
        : m_sys(system), m_groups(groups), m_queue(queue), m_deliver(deliver) {}
    CBusWorker(const CBusWorker&) = delete;
    CBusWorker& operator=(const CBusWorker&) = delete;

protected:
    ~CBusWorker() = default;

    CVornSystem& m_sys;
    CGroupsManager& m_groups;
    CControlQueue& m_queue;
    CAppMsgDeliver* m_deliver;
    CBusThread m_thread;
};

}  // namespace VORN
}  // namespace OXA
