import { describe, expect, it } from "vitest";
import { phaseCaption, timeLeftText } from "./burn-text";

describe("timeLeftText", () => {
  it.each([
    [0.4, "about 5 s left"],
    [5, "about 5 s left"],
    [36, "about 40 s left"],
    [54.9, "about 55 s left"],
    [55, "about 1 min left"],
    [89, "about 1 min left"],
    [91, "about 2 min left"],
    [178, "about 3 min left"],
    [3569, "about 59 min left"],
    [3600, "about 1 h left"],
    [2 * 3600 + 10 * 60 + 20, "about 2 h 10 min left"],
  ])("%s s reads %s", (seconds, text) => {
    expect(timeLeftText(seconds)).toBe(text);
  });
});

describe("phaseCaption", () => {
  it.each([
    ["check", "Checking image..."],
    ["format", "Formatting..."],
    ["write", "Writing..."],
    ["verify", "Verifying..."],
    ["", "Writing..."],
  ])("%s reads %s", (phase, text) => {
    expect(phaseCaption(phase)).toBe(text);
  });
});
