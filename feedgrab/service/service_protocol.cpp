/*
 * Holds what a lookup sends to the service: the fixed GraphQL document, the session headers and
 * the first request body. The headers take host, origin and referer from one configured origin, so
 * that the three agree whichever server is used. The body names the operation that the document
 * defines and carries its variables, so a renamed operation or variable has to change in both
 * places.
 */
#include "service_protocol.h"

#include <QUrl>

namespace feedgrab {

const char *const GRAPHQL_QUERY = R"gql(fragment photoContent on PhotoEntity {
  id
  duration
  caption
  likeCount
  viewCount
  realLikeCount
  coverUrl
  photoUrl
  photoH265Url
  manifest
  manifestH265
  videoResource
  coverUrls {
    url
    __typename
  }
  timestamp
  expTag
  animatedCoverUrl
  distance
  videoRatio
  liked
  stereoType
  profileUserTopPhoto
  __typename
}

fragment feedContent on Feed {
  type
  author {
    id
    name
    headerUrl
    following
    headerUrls {
      url
      __typename
    }
    __typename
  }
  photo {
    ...photoContent
    __typename
  }
  canAddComment
  llsid
  status
  currentPcursor
  __typename
}

query visionProfilePhotoList($pcursor: String, $userId: String, $page: String, $webPageArea: String) {
  visionProfilePhotoList(pcursor: $pcursor, userId: $userId, page: $page, webPageArea: $webPageArea) {
    result
    llsid
    webPageArea
    feeds {
      ...feedContent
      __typename
    }
    hostName
    pcursor
    __typename
  }
}
)gql";

std::string host_of(const std::string &origin)
{
    const QUrl url(QString::fromStdString(origin));
    std::string host = url.host(QUrl::FullyEncoded).toStdString();
    if (url.port() != -1) {
        host += ':';
        host += std::to_string(url.port());
    }
    return host;
}

std::vector<http::Header> service_headers(const ServiceConfig &config, const std::string &profile_id,
                                          const std::string &device_id)
{
    return {
        {"content-type", "application/json"},
        {"Cookie", "kpf=PC_WEB; kpn=KUAISHOU_VISION; clientid=3; did=" + device_id},
        {"Host", host_of(config.origin)},
        {"Origin", config.origin},
        {"Referer", config.origin + "/profile/" + profile_id},
        {"User-Agent", USER_AGENT},
    };
}

nlohmann::ordered_json initial_postdata(const std::string &profile_id)
{
    nlohmann::ordered_json variables;
    variables["userId"] = profile_id;
    // The empty cursor asks for the first page.
    variables["pcursor"] = "";
    // The document also declares $webPageArea, but as a nullable String, so GraphQL lets the
    // variables leave it out.
    variables["page"] = "profile";
    nlohmann::ordered_json body;
    body["operationName"] = "visionProfilePhotoList";
    body["variables"] = std::move(variables);
    body["query"] = GRAPHQL_QUERY;
    return body;
}

} // namespace feedgrab
