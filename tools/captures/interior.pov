#version 3.7;
// A furnished room: papered and brick walls, a wooden floor, a ceiling, a table with things on it, chairs, a
// bookcase and a sofa; the cameras walk an oval inside the room, looking at points that move. Openings=1 cuts a
// window and an open door onto a lawn under a cloudy sky; Ceiling=0 leaves the room open above.
global_settings { assumed_gamma 1.0 }
#ifndef (Openings) #declare Openings = 0; #end
#ifndef (Ceiling) #declare Ceiling = 1; #end
#declare Ang = clock * 2 * pi;
#declare Loc = <3.0*cos(Ang), 1.5 + 0.4 * sin(3 * Ang), 2.2*sin(Ang)>;
#declare At = <0.5*sin(2 * Ang), 0.8, 0.3*cos(Ang)>;
#declare Fov = 70;
#include "camera.inc"
light_source { <0, 2.8, 0> color rgb 0.8 area_light <1.5, 0, 0>, <0, 0, 1.5>, 3, 3 adaptive 1 }
light_source { <-3.5, 2.2, 2.5> color rgb 0.3 shadowless }
light_source { <3.5, 2.2, -2.5> color rgb 0.3 shadowless }
// Floor, ceiling and walls of a 10 x 3 x 8 room.
box { <-5, -0.1, -4>, <5, 0, 4> pigment { wood turbulence 0.05 scale <0.3, 1, 4> color_map { [0 rgb <0.55,0.35,0.18>] [0.7 rgb <0.45,0.28,0.12>] [1 rgb <0.3,0.18,0.08>] } } finish { diffuse 0.8 } }
#if (Ceiling)
box { <-5, 3, -4>, <5, 3.1, 4> pigment { granite scale 0.6 color_map { [0 rgb <0.92,0.92,0.9>] [1 rgb <0.8,0.8,0.78>] } } }
#end
box { <-5.1, 0, -4>, <-5, 3, 4> pigment { brick color rgb <0.7,0.35,0.22> color rgb <0.85,0.82,0.75> brick_size <0.25,0.12,0.25> mortar 0.02 rotate y*90 } }
difference {
  box { <5, 0, -4>, <5.1, 3, 4> }
  #if (Openings) box { <4.9, 1.1, -3>, <5.2, 2.7, 3> } #end
  pigment { checker color rgb <0.35,0.5,0.45> color rgb <0.75,0.8,0.7> scale 0.3 }
}
box { <-5, 0, 4>, <5, 3, 4.1> pigment { gradient x scale 0.4 color_map { [0 rgb <0.8,0.72,0.5>] [0.5 rgb <0.6,0.5,0.35>] [1 rgb <0.8,0.72,0.5>] } } }
difference {
  box { <-5, 0, -4.1>, <5, 3, -4> }
  #if (Openings) box { <-4.2, 0.01, -4.2>, <-3.0, 2.2, -3.9> } #end
  pigment { spotted scale 0.15 color_map { [0 rgb <0.45,0.5,0.7>] [1 rgb <0.85,0.85,0.95>] } }
}
// Pictures on the walls.
box { <-1.5, 1.3, 3.98>, <0.5, 2.4, 4> pigment { agate scale 0.4 color_map { [0 rgb <0.9,0.6,0.2>] [1 rgb <0.2,0.3,0.6>] } } }
box { <1.0, 1.1, -4>, <2.6, 2.2, -3.98> pigment { marble turbulence 0.8 scale 0.3 color_map { [0 rgb <0.2,0.5,0.3>] [1 rgb <0.95,0.9,0.6>] } } }
// A table with a vase, a bowl and books.
union {
  box { <-0.9, 0.72, -0.6>, <0.9, 0.78, 0.6> }
  #declare L = array[4] { <-0.8, -0.5>, <0.8, -0.5>, <-0.8, 0.5>, <0.8, 0.5> }
  #for (K, 0, 3) cylinder { <L[K].u, 0, L[K].v>, <L[K].u, 0.72, L[K].v>, 0.04 } #end
  pigment { wood scale 0.08 color_map { [0 rgb <0.5,0.3,0.15>] [1 rgb <0.25,0.13,0.06>] } }
}
sphere { <-0.3, 0.95, 0.1>, 0.17 pigment { bumps scale 0.05 color_map { [0 rgb <0.1,0.3,0.6>] [1 rgb <0.7,0.8,0.9>] } } }
cylinder { <0.4, 0.78, -0.2>, <0.4, 0.86, -0.2>, 0.2 pigment { rgb <0.85,0.85,0.8> } }
box { <0.1, 0.78, 0.25>, <0.5, 0.88, 0.5> pigment { rgb <0.7,0.1,0.1> } }
box { <0.12, 0.88, 0.27>, <0.46, 0.95, 0.47> pigment { rgb <0.1,0.5,0.2> } }
// Chairs.
#macro Chair(X, Z, Rot, C)
  union {
    box { <-0.22, 0.42, -0.22>, <0.22, 0.46, 0.22> }
    box { <-0.22, 0.46, 0.18>, <0.22, 0.95, 0.22> }
    #for (K, 0, 3) cylinder { <(K < 2 ? -0.2 : 0.2), 0, (mod(K, 2) = 0 ? -0.2 : 0.2)>, <(K < 2 ? -0.2 : 0.2), 0.42, (mod(K, 2) = 0 ? -0.2 : 0.2)>, 0.025 } #end
    pigment { color rgb C } rotate y*Rot translate <X, 0, Z>
  }
#end
Chair(-1.3, 0, 90, <0.6,0.45,0.3>)
Chair(1.3, 0.1, -90, <0.3,0.4,0.55>)
Chair(0, -1.0, 0, <0.5,0.5,0.3>)
// A bookcase against the brick wall.
union {
  box { <-4.95, 0, -1.8>, <-4.6, 2.2, 0.2> pigment { rgb <0.35,0.22,0.12> } }
  #for (S, 0, 3)
    #for (B, 0, 9)
      box { <-4.6, 0.1 + S*0.53, -1.75 + B*0.19>, <-4.45 - 0.05*mod(B*7, 3), 0.48 + S*0.53 - 0.04*mod(B*5, 4), -1.59 + B*0.19>
        pigment { color rgb <0.3 + 0.6*mod(B*3+S, 5)/5, 0.2 + 0.5*mod(B+S*2, 4)/4, 0.2 + 0.6*mod(B*2+S, 3)/3> } }
    #end
  #end
}
// A sofa against the checked wall, and a lamp.
union {
  box { <4.2, 0, -1.5>, <4.95, 0.45, 1.5> }
  box { <4.7, 0.45, -1.5>, <4.95, 1.0, 1.5> }
  box { <4.2, 0.45, -1.5>, <4.95, 0.7, -1.3> }
  box { <4.2, 0.45, 1.3>, <4.95, 0.7, 1.5> }
  pigment { crackle scale 0.1 color_map { [0 rgb <0.6,0.2,0.25>] [1 rgb <0.4,0.1,0.15>] } }
}
cylinder { <-3.5, 0, 3.2>, <-3.5, 1.6, 3.2>, 0.03 pigment { rgb 0.2 } }
cone { <-3.5, 1.5, 3.2>, 0.3, <-3.5, 1.85, 3.2>, 0.15 pigment { rgb <0.95,0.9,0.7> } }
// A rug.
box { <-1.8, 0, -1.5>, <1.8, 0.01, 1.5> pigment { hexagon color rgb <0.6,0.2,0.2> color rgb <0.8,0.7,0.5> color rgb <0.3,0.3,0.5> scale 0.2 } }
#if (Openings | !Ceiling)
// Outside: a lawn, trees, far hills and a cloudy sky, lit by the sun.
light_source { <40, 60, -30> color rgb 0.9 }
sky_sphere { pigment { bozo turbulence 0.6 scale 0.3 color_map { [0 rgb <0.32,0.5,0.86>] [0.55 rgb <0.58,0.72,0.95>] [0.8 rgb <0.93,0.93,0.97>] [1 rgb <1,1,1>] } } }
plane { y, -0.1 pigment { agate agate_turb 0.6 scale 0.9 color_map { [0 rgb <0.2,0.45,0.12>] [0.5 rgb <0.42,0.58,0.2>] [1 rgb <0.55,0.52,0.3>] } } }
#for (K, 0, 5)
  union {
    cylinder { <0, -0.1, 0>, <0, 1.6, 0>, 0.15 pigment { rgb <0.35,0.22,0.1> } }
    sphere { <0, 2.4, 0>, 1.0 pigment { bumps scale 0.15 color_map { [0 rgb <0.1,0.3,0.08>] [1 rgb <0.35,0.6,0.2>] } } }
    translate <9 + 3*mod(K, 3), 0, -7 + 3*K>
  }
#end
#for (K, 0, 7)
  sphere { <45*cos(K*0.8 - 0.9), -14 + 3*sin(K*1.7), 45*sin(K*0.8 - 0.9)>, 20 pigment { bumps scale 3 color_map { [0 rgb <0.15,0.3,0.12>] [1 rgb <0.35,0.45,0.25>] } } }
#end
#end
