#include "app/leafmill/v11/recommendation.h"

namespace leafmill::v11 {

Json known_label_facets(const std::shared_ptr<const PreparedSource>& source, const std::set<std::u32string>& known) {
    const PreviewRecognition run = _preview_recognition(source);
    std::set<std::string> doubtful;
    for (const auto& c : run.candidates->candidates)
        if (!known.count(c.label_key)) doubtful.insert(c.id);
    return render_preview(*source, *run.candidates, run.recognition, doubtful)["facets"];
}

}  // namespace leafmill::v11
