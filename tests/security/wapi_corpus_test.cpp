// The seed corpus of the WAPI fuzz target, replayed in the ordinary (ASan/UBSan) build: every
// seed's name ends with what must become of it (fuzz/make_wapi_seeds.py): "accepted" moves the
// exchange on or delivers the frame, "dropped" changes nothing at all, "nosend" sends nothing
// and leaves the station's port as it was.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/corpus_seeds.h"
#include "tests/support/wapi_input.h"

namespace {

using namespace wapi_input;

bool EndsWith(const std::string& name, const std::string& tail) {
    return name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

TEST(WapiCorpus, EverySeedDoesWhatItsNameSays) {
    const auto seeds = corpus::Seeds("wapi");
    ASSERT_FALSE(seeds.empty());
    WapiInputAdapter adapter;
    size_t accepted = 0, dropped = 0;
    for (const auto& seed : seeds) {
        const std::string name = seed.filename().string();
        SCOPED_TRACE(name);
        const auto data = corpus::ReadSeed(seed);
        const Outcome r = adapter.Run(data.data(), data.size());
        if (EndsWith(name, "-accepted")) {
            ++accepted;
            EXPECT_FALSE(r.Nothing());
        } else if (EndsWith(name, "-dropped")) {
            ++dropped;
            EXPECT_TRUE(r.Nothing()) << "entry " << r.EntryChanged << " station " << r.StationChanged << " frames "
                                     << r.FramesSent << " indications " << r.Indications << " wpi " << r.WpiAccepted;
        } else if (EndsWith(name, "-nosend")) {
            EXPECT_EQ(0u, r.FramesSent);
            EXPECT_FALSE(r.StationChanged);
            EXPECT_FALSE(r.WpiAccepted);
        } else {
            ADD_FAILURE() << "a seed name ends with accepted, dropped or nosend";
        }
    }
    EXPECT_LT(0u, accepted);
    EXPECT_LT(0u, dropped);
}
