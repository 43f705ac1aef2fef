// Facts about the machine the tool runs on: management node or not, single-node cluster or not.
#pragma once

#include <string>

namespace vqctl::pkg {

inline constexpr const char* kNodeDescriptionPath = "/opt/tervanix/config_v2";
inline constexpr const char* kClusterDescriptionPath = "/opt/tervanix/cluster/cluster.yaml";

class InClusterNodeChecker {
 public:
  virtual ~InClusterNodeChecker() = default;
  virtual bool CheckInClusterNode() = 0;
  virtual bool CheckSingleNodeCluster() = 0;
};

class DefaultInClusterNodeChecker : public InClusterNodeChecker {
 public:
  // The paths are the installation's fixed ones; tests point them into a temporary root.
  explicit DefaultInClusterNodeChecker(std::string nodeDescriptionPath = kNodeDescriptionPath,
                                       std::string clusterDescriptionPath = kClusterDescriptionPath)
      : nodeDescriptionPath_(std::move(nodeDescriptionPath)),
        clusterDescriptionPath_(std::move(clusterDescriptionPath)) {}
  bool CheckInClusterNode() override;
  bool CheckSingleNodeCluster() override;

 private:
  bool checkViaKubelet();
  std::string nodeDescriptionPath_;
  std::string clusterDescriptionPath_;
};

}  // namespace vqctl::pkg
