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

ImagePage ImagePage::from_reply(const Json& reply) {
    ImagePage page;
    for (const Json& record : array_member(reply, "images"))
        page.images.push_back(ImageRecord::from_json(record));
    const Json pagination = object_member(reply, "pagination");
    page.count = member(pagination, "count");
    page.total = total_of(member(pagination, "total"));
    return page;
}
