#include "image_page.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace {

std::optional<long long> total_of(const Json& value) {
    if (value.is_number_unsigned())
        return static_cast<long long>(
            std::min(value.get<std::uint64_t>(), std::uint64_t(LLONG_MAX)));
    if (value.is_number_integer() && value.get<long long>() >= 0)
        return value.get<long long>();
    return std::nullopt;
}

} // namespace

ImagePage ImagePage::from_reply(const Json& reply, std::size_t limit) {
    ImagePage page;
    // Read in place: a long list is not copied, and it ends on this thread, with the reply.
    const Json no_images = Json::array();
    const auto found = reply.find("images");
    if (!reply.is_object() || (found != reply.end() && !found->is_array()))
        array_member(reply, "images"); // throws the German message
    const Json& records = found != reply.end() ? *found : no_images;
    const std::size_t listed = std::min(records.size(), limit);
    page.images.reserve(listed);
    for (std::size_t i = 0; i < listed; ++i)
        page.images.push_back(ImageRecord::from_json(records[i]));
    page.left_out = records.size() - listed;
    // A service writes null for a value it does not have: that is no hint, as a missing one.
    const Json pagination =
        member(reply, "pagination").is_null() ? Json::object() : object_member(reply, "pagination");
    page.count = member(pagination, "count");
    page.total = total_of(member(pagination, "total"));
    return page;
}
