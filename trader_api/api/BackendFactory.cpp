// The back-end factory: the one place outside core/ that knows the back-ends by name. A login
// creates the back-end of its business once, hands it the callback object, the business's
// order-id generator, the error record, the bus and the facade (as a BackendHost), and reuses
// it afterwards.
#include <spdlog/spdlog.h>

#include "api/IdGenerator.h"
#include "api/TraderImpl.h"
#include "core/margin_api/MarginTraderImpl.h"
#include "core/option_api/OptionTraderImpl.h"
#include "core/spot_api/SpotTraderImpl.h"

namespace OXA {
namespace API {

void TraderImpl::SetInnerApiMaker(InnerApiMaker maker) {
    std::lock_guard<std::mutex> lock(m_mtxSettings);
    m_innerApiMaker = std::move(maker);
}

CInnerApiInterface* TraderImpl::CreateInnerApi(uint8_t business_type, uint32_t* business_index) {
    CInnerApiInterface* inner_api = nullptr;
    uint32_t index = kNoBusiness;
    switch (business_type) {
        case 1: index = 0; inner_api = CreateSpotApi(); break;
        case 2: index = 1; inner_api = CreateMarginApi(); break;
        case 3: index = 2; inner_api = CreateOptionApi(); break;
        default: break;
    }
    if (business_index) *business_index = index;
    return inner_api;
}

CInnerApiInterface* TraderImpl::CreateSpotApi() { return MakeInnerApi(0, 1); }
CInnerApiInterface* TraderImpl::CreateMarginApi() { return MakeInnerApi(1, 2); }
CInnerApiInterface* TraderImpl::CreateOptionApi() { return MakeInnerApi(2, 3); }

CInnerApiInterface* TraderImpl::MakeInnerApi(uint32_t index, uint8_t business_type) {
    CInnerApiInterface* existing = m_pInnerApiByBusiness[index].load(std::memory_order_acquire);
    if (existing != nullptr) {
        if (CIdGenerator* generator = existing->GetIdGenerator()) generator->SetClientId(GetClientId());
        return existing;
    }
    InnerApiMaker maker;
    {
        std::lock_guard<std::mutex> lock(m_mtxSettings);
        maker = m_innerApiMaker;
    }
    CInnerApiInterface* inner_api = nullptr;
    if (maker) {
        inner_api = maker(business_type);
    } else if (business_type == 1) {
        inner_api = new SpotTraderImpl();
    } else if (business_type == 2) {
        inner_api = new MarginTraderImpl();
    } else if (business_type == 3) {
        inner_api = new OptionTraderImpl();
    }
    if (inner_api == nullptr) return nullptr;
    TraderSpi* spi = GetSpi();
    // kept for the back-end's life: a later RegisterSpi does not reach it
    spdlog::info("[{}] business {} back-end created; it calls callback object {} until Release", "CreateInnerApi",
                 business_type, static_cast<const void*>(spi));
    inner_api->RegisterSpi(spi);
    // One generator per business for the life of the process: a back-end is never freed (a
    // request may still be inside one after Release), so a new generator per back-end would
    // add its counter table at every Login after a Release. Each login sets its session's
    // counter, so the generator carries nothing from the released back-end into the new one.
    CIdGenerator* generator = m_pIdGenerators[index];
    if (generator == nullptr) {
        generator = new CIdGenerator(GetClientId());
        m_pIdGenerators[index] = generator;
    } else {
        generator->SetClientId(GetClientId());
    }
    inner_api->Init(m_pBusAdaptor.load(std::memory_order_acquire), generator, &m_stLastError, this);
    inner_api->SubscribePublicTopic(GetResumeType());
    m_pInnerApiByBusiness[index].store(inner_api, std::memory_order_release);
    return inner_api;
}

}  // namespace API
}  // namespace OXA
